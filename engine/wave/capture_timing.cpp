#include "capture_timing.h"

#include <algorithm>

void TCaptureTiming::BlockDone(std::size_t frames, unsigned rate, double now) {
  if (rate == 0) return;
  std::lock_guard guard(Lock);
  Sound += static_cast<double>(frames) / rate;
  Arrivals.push_back({Sound, now});
  while (Arrivals.front().At < now - RememberedSeconds) Arrivals.pop_front();
}

void TCaptureTiming::Reset() {
  std::lock_guard guard(Lock);
  Arrivals.clear();
  Sound = 0;
}

// A block's delay is when it came less how much sound was captured by then; its lateness is that
// less the average of them all. Whatever the clocks' offset, only the differences count.
std::optional<double> TCaptureTiming::Lateness() const {
  std::lock_guard guard(Lock);
  if (Arrivals.size() < 2 || Arrivals.back().At - Arrivals.front().At < KnownAfterSeconds) return std::nullopt;
  double average = 0;
  for (const TArrival& arrival : Arrivals) average += (arrival.At - arrival.Sound) / static_cast<double>(Arrivals.size());
  double latest = 0;
  for (const TArrival& arrival : Arrivals) latest = std::max(latest, arrival.At - arrival.Sound - average);
  return latest;
}

TCaptureTiming& CaptureTiming() {
  static TCaptureTiming timing;
  return timing;
}
