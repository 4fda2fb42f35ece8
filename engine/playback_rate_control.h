#pragma once
// Keeps a monitoring stream's buffer at its target when the playback clock drifts against the
// capture clock: the stream's rate is nudged so that what is buffered when a new block arrives
// (the low point of the buffer) comes back to the target, without dropping anything written.
// Pure arithmetic; the caller measures and applies.

#include <algorithm>
#include <cstdint>
#include <limits>

class TPlaybackRateControl {
 public:
  // Blocks arrive about 22 times a second: decide about once a second, on the lowest reading,
  // which is the buffer's real margin.
  static constexpr int ReadingsPerDecision = 20;
  // Time over which an error is worked off, and the largest nudge: 0.5 % is below what a
  // listener notices as pitch, and undoes a 45 ms excess in about 9 s.
  static constexpr double CorrectionSeconds = 4.0;
  static constexpr double LargestNudge = 0.005;

  TPlaybackRateControl(std::uint32_t nominalRate, double targetSeconds)
      : Nominal(nominalRate), Target(targetSeconds), Rate(nominalRate) {}

  // One reading of the buffer just before a block is written. Returns the rate to play at from now.
  std::uint32_t Observe(double bufferedSeconds) {
    Lowest = std::min(Lowest, bufferedSeconds);
    if (++Readings < ReadingsPerDecision) return Rate;
    const double nudge = std::clamp((Lowest - Target) / CorrectionSeconds, -LargestNudge, LargestNudge);
    Rate = static_cast<std::uint32_t>(Nominal * (1.0 + nudge) + 0.5);
    Restart();
    return Rate;
  }

  // Forgets the readings, after the buffer was emptied on purpose or ran dry.
  void Restart() {
    Readings = 0;
    Lowest = std::numeric_limits<double>::max();
  }

  std::uint32_t CurrentRate() const { return Rate; }

 private:
  std::uint32_t Nominal;
  double Target;
  std::uint32_t Rate;
  int Readings = 0;
  double Lowest = std::numeric_limits<double>::max();
};
