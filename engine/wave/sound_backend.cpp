#include "sound_backend.h"

#include <atomic>

#include "wave_audio_client.h"

namespace {
class TNoBackend final : public TSoundBackend {
 public:
  std::unique_ptr<TCaptureStream> OpenCapture(const TStreamFormat&, TCaptureSink&, MMRESULT& error) override {
    error = MMSYSERR_NODRIVER;
    return nullptr;
  }
  std::unique_ptr<TPlaybackStream> OpenPlayback(const TStreamFormat&, TPlaybackSource&, MMRESULT& error) override {
    error = MMSYSERR_NODRIVER;
    return nullptr;
  }
};

std::atomic<TSoundBackend*> ChosenBackend{nullptr};
TWaveClient Client;
}  // namespace

void WaveAudioSetClient(const TWaveClient& client) { Client = client; }
const TWaveClient& WaveAudioClient() { return Client; }

TSoundBackend& CurrentSoundBackend() {
  if (TSoundBackend* chosen = ChosenBackend.load()) return *chosen;
  static TNoBackend None;
  return None;
}

void UseSoundBackend(TSoundBackend* backend) { ChosenBackend.store(backend); }
