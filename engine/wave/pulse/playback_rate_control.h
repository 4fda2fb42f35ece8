#pragma once
// Keeps a monitoring stream's latency where it settled when the stream (re)started, against the
// drift of the playback clock from the capture clock, without dropping anything the client
// wrote. The latency is read just before each block is written; servers that play in quanta
// (PipeWire) report it with a wobble of a quantum, so it is averaged over rounds of ten seconds
// by the clock, however often it is read, and when the average has strayed from its target the stream is played slightly faster
// or slower for the next round. Within a dead band nothing changes, so a stream that does not
// drift is played sample for sample. Pure arithmetic; the caller measures and applies.

#include <algorithm>
#include <cmath>

class TPlaybackRateControl {
 public:
  static constexpr double RoundSeconds = 10.0;
  // Below this the latency is left alone: some 40 s of a typical 130 ppm drift.
  static constexpr double DeadBandSeconds = 0.005;
  // The largest step: 0.5 % is below what a listener hears as pitch.
  static constexpr double LargestStep = 0.005;

  // The target is the first round's average, but never above `ceilingSeconds`: a sink that
  // started with a long delay is brought down to it.
  explicit TPlaybackRateControl(double ceilingSeconds) : Ceiling(ceilingSeconds) {}

  // One reading of the latency just before a block is written, at `nowSeconds` on a steady
  // clock. Returns how many input samples to play per output sample from now: 1 exactly unless
  // correcting; above 1 drains the buffer.
  double Observe(double latencySeconds, double nowSeconds) {
    if (Readings == 0) RoundStart = nowSeconds;
    Sum += latencySeconds;
    ++Readings;
    if (nowSeconds - RoundStart < RoundSeconds) return Ratio;
    const double average = Sum / Readings;
    if (!HasTarget) {
      Target = std::min(average, Ceiling);
      HasTarget = true;
    }
    // A round played at the ratio removes the error it was set for: work off what is left.
    const double error = average - Target;
    Ratio = std::abs(error) < DeadBandSeconds ? 1.0
                                              : 1.0 + std::clamp(error / RoundSeconds, -LargestStep, LargestStep);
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
    Sum = 0;
  }

  double Ceiling;
  double Target = 0;
  bool HasTarget = false;
  double Ratio = 1.0;
  int Readings = 0;
  double Sum = 0;
  double RoundStart = 0;
};
