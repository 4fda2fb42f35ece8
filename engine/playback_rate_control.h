#pragma once
// Keeps a monitoring stream's latency where it settled when the stream (re)started, against the
// drift of the playback clock from the capture clock, without dropping anything the client
// wrote. The latency is read just before each block is written, its low point, where only the
// margin is left; when that has strayed from its target the stream is played slightly faster or
// slower until it is back. Within a dead band nothing changes, so a stream that does not drift
// is played sample for sample. Pure arithmetic; the caller measures and applies.

#include <algorithm>
#include <cmath>
#include <limits>

class TPlaybackRateControl {
 public:
  // Blocks arrive about 22 times a second: decide about once a second, on the lowest reading.
  static constexpr int ReadingsPerDecision = 20;
  // Below this the latency is left alone; corrections run until it is this close again.
  static constexpr double DeadBandSeconds = 0.006;
  static constexpr double SettledSeconds = 0.001;
  // Time over which an error is worked off, and the largest step: 0.5 % is below what a listener
  // hears as pitch, and undoes a 45 ms excess in about 9 s.
  static constexpr double CorrectionSeconds = 4.0;
  static constexpr double LargestStep = 0.005;

  // The target is the first round's low point, but never above `ceilingSeconds`: a sink that
  // started with a long delay is brought down to it.
  explicit TPlaybackRateControl(double ceilingSeconds) : Ceiling(ceilingSeconds) {}

  // One reading of the latency just before a block is written. Returns how many input samples
  // to play per output sample from now: 1 exactly unless correcting; above 1 drains the buffer.
  double Observe(double latencySeconds) {
    Lowest = std::min(Lowest, latencySeconds);
    if (++Readings < ReadingsPerDecision) return Ratio;
    if (!HasTarget) {
      Target = std::min(Lowest, Ceiling);
      HasTarget = true;
    }
    const double error = Lowest - Target;
    const bool correcting = Ratio != 1.0;
    if (std::abs(error) < (correcting ? SettledSeconds : DeadBandSeconds) ||
        (correcting && (error > 0) != (Ratio > 1.0)))
      Ratio = 1.0;
    else
      Ratio = 1.0 + std::clamp(error / CorrectionSeconds, -LargestStep, LargestStep);
    BeginRound();
    return Ratio;
  }

  // After the buffer was emptied on purpose or ran dry: the latency settles anew.
  void Restart() {
    BeginRound();
    HasTarget = false;
    Ratio = 1.0;
  }

  double CurrentRatio() const { return Ratio; }
  double CurrentTarget() const { return HasTarget ? Target : 0.0; }

 private:
  void BeginRound() {
    Readings = 0;
    Lowest = std::numeric_limits<double>::max();
  }

  double Ceiling;
  double Target = 0;
  bool HasTarget = false;
  double Ratio = 1.0;
  int Readings = 0;
  double Lowest = std::numeric_limits<double>::max();
};
