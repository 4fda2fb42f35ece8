#pragma once
// Keeps a monitoring stream's latency from growing past the lowest it settled at, and from
// falling so low that a late block finds the stream dry, against the drift of the playback clock
// from the capture clock, without dropping anything the client wrote. The latency is read just
// before each block is written; servers that play in quanta (PipeWire) report it with a wobble of
// a quantum, so it is averaged over rounds of about ten seconds, and when the average has strayed
// from its target the stream is played slightly faster or slower for the next round. A latency
// that falls by itself (a sink lowering its own, after a new client asked for less) becomes the
// target, down to the floor: it costs nothing, and is no drift to correct. Within a dead band
// nothing changes, so a stream that does not drift is played sample for sample. Pure arithmetic;
// the caller measures and applies.

#include <algorithm>
#include <cmath>

class TPlaybackRateControl {
 public:
  // Blocks arrive about 22 times a second: a round is about ten seconds.
  static constexpr int ReadingsPerRound = 220;
  static constexpr double RoundSeconds = 10.0;
  // Below this the latency is left alone: some 40 s of a typical 130 ppm drift.
  static constexpr double DeadBandSeconds = 0.005;
  // The largest step: 0.5 % is below what a listener hears as pitch.
  static constexpr double LargestStep = 0.005;

  // The target is the first round's average, but never above `ceilingSeconds`: a sink that
  // started with a long delay is brought down to it. It follows a lower average down to
  // `floorSeconds`, below which the stream is played slower to build its latency up again.
  TPlaybackRateControl(double floorSeconds, double ceilingSeconds) : Floor(floorSeconds), Ceiling(ceilingSeconds) {}

  // One reading of the latency just before a block is written. Returns how many input samples
  // to play per output sample from now: 1 exactly unless correcting; above 1 drains the buffer.
  double Observe(double latencySeconds) {
    Sum += latencySeconds;
    if (++Readings < ReadingsPerRound) return Ratio;
    const double average = Sum / Readings;
    if (!HasTarget) {
      Target = std::clamp(average, Floor, Ceiling);
      HasTarget = true;
    } else if (average < Target) {
      Target = std::max(average, Floor);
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

  double Floor;
  double Ceiling;
  double Target = 0;
  bool HasTarget = false;
  double Ratio = 1.0;
  int Readings = 0;
  double Sum = 0;
};
