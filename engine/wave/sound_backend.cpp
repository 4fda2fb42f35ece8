#include "sound_backend.h"

#include <atomic>

#include "sound_pulse.h"

namespace {
std::atomic<TSoundBackend*> ChosenBackend{nullptr};
}

TSoundBackend& CurrentSoundBackend() {
  if (TSoundBackend* chosen = ChosenBackend.load()) return *chosen;
  static TPulseBackend Pulse;
  return Pulse;
}

void UseSoundBackend(TSoundBackend* backend) { ChosenBackend.store(backend); }
