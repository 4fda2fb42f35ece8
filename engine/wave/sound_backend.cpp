#include "sound_backend.h"

#include <atomic>

#include "sound_pulse.h"
#include "wave_audio_client.h"

namespace {
std::atomic<TSoundBackend*> ChosenBackend{nullptr};
TWaveClient Client;
}  // namespace

void WaveAudioSetClient(const TWaveClient& client) { Client = client; }
const TWaveClient& WaveAudioClient() { return Client; }

TSoundBackend& CurrentSoundBackend() {
  if (TSoundBackend* chosen = ChosenBackend.load()) return *chosen;
  static TPulseBackend Pulse;
  return Pulse;
}

void UseSoundBackend(TSoundBackend* backend) { ChosenBackend.store(backend); }
