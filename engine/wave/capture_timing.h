#pragma once
// When captured blocks come whole, as "Hear" receives them to play. A monitoring stream that
// starts while capture has run for a while can start on a margin that covers how late blocks come
// (the level dips by as much), rather than on a safe guess. Any thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

class TCaptureTiming {
 public:
  // A block of `frames` at `rate` came whole at `now`, in steady seconds.
  void BlockDone(std::size_t frames, unsigned rate, double now);
  // Capture started or was reset: what came before says nothing of what comes.
  void Reset();
  // How much later than on average a block came over the last few seconds: none until blocks
  // have come for long enough to tell.
  std::optional<double> Lateness() const;

  static constexpr double KnownAfterSeconds = 1.5;
  static constexpr double RememberedSeconds = 4.0;

 private:
  struct TArrival {
    double Sound;  // seconds of sound captured up to the block's end
    double At;     // when the block came whole
  };
  mutable std::mutex Lock;
  std::deque<TArrival> Arrivals;
  double Sound = 0;
};

// The service's one: its capture devices report to it, its playback streams read it.
TCaptureTiming& CaptureTiming();
