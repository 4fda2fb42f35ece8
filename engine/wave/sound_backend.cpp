/*
 * Keeps the back end that later opens will use in one atomic pointer, and stands in a refusing one
 * while none is chosen, so callers of CurrentSoundBackend always get a usable reference.
 */
#include "sound_backend.h"

#include <atomic>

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
}  // namespace

TSoundBackend& CurrentSoundBackend() {
  if (TSoundBackend* chosen = ChosenBackend.load()) return *chosen;
  // Built on first need and kept until exit, so the returned reference stays valid.
  static TNoBackend None;
  return None;
}

void UseSoundBackend(TSoundBackend* backend) { ChosenBackend.store(backend); }
