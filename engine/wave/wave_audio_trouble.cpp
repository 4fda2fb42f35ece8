/*
 * Keeps a set of (holder, trouble) pairs and derives from it the one trouble to show. Holding and
 * releasing both go through Change, which edits the set under the lock, recomputes the greatest
 * trouble and calls the listener only if that differs from the last.
 */
#include "wave_audio_trouble.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {
std::mutex Lock;
// Under Lock:
std::set<std::pair<const void*, TSoundTrouble>> Held;
TSoundTrouble Shown = TSoundTrouble::None;
std::shared_ptr<const std::function<void()>> Listener;

TSoundTrouble MostPressing() {
  TSoundTrouble most = TSoundTrouble::None;
  for (const auto& [holder, trouble] : Held) most = std::max(most, trouble);
  return most;
}

// Runs after a change of `Held`, with Lock taken by `guard`: tells the listener, outside the lock.
void Changed(std::unique_lock<std::mutex>& guard) {
  const TSoundTrouble now = MostPressing();
  // With ServerLost held, releasing MicrophoneSilent changes nothing shown, so no call is made.
  if (now == Shown) return;
  Shown = now;
  // The copy keeps the function alive if another thread replaces it during the call. Unlocking
  // first lets the listener call CurrentSoundTrouble, which takes this same lock.
  const auto listener = Listener;
  guard.unlock();
  if (listener && *listener) (*listener)();
}

template <typename TChange>
void Change(TChange change) {
  std::unique_lock guard(Lock);
  change();
  Changed(guard);
}
}  // namespace

void HoldSoundTrouble(const void* holder, TSoundTrouble trouble) {
  if (trouble == TSoundTrouble::None) return;
  Change([&] { Held.emplace(holder, trouble); });
}

void ReleaseSoundTrouble(const void* holder, TSoundTrouble trouble) {
  Change([&] { Held.erase({holder, trouble}); });
}

void ReleaseSoundTroubles(const void* holder) {
  Change([&] { std::erase_if(Held, [holder](const auto& held) { return held.first == holder; }); });
}

TSoundTrouble CurrentSoundTrouble() {
  std::lock_guard guard(Lock);
  return Shown;
}

void WaveAudioOnTroubleChanged(std::function<void()> changed) {
  std::lock_guard guard(Lock);
  Listener = std::make_shared<const std::function<void()>>(std::move(changed));
}
