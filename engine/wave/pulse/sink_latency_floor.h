#pragma once
// The least latency a sink has reported of itself lately: its own share of the delay a listener
// hears, apart from what the stream holds. A sink that holds latency of its own (ALSA without
// timer scheduling, Bluetooth, a network sink) takes the stream's sound in pieces, so what it
// reports saws between this floor and a piece above it while what the stream holds saws the
// other way; their sum less the floor is the stream's own level, smooth where each alone saws.

#include <algorithm>

class TSinkLatencyFloor {
 public:
  // The floor is the least of the last one to two windows: it follows a sink that holds more,
  // after a change of device, within two windows, and one that holds less at once.
  static constexpr double WindowSeconds = 10.0;

  void Restart() { *this = TSinkLatencyFloor(); }
  // A report of `sinkSeconds` at `nowSeconds` on a steady clock; returns the floor.
  double Observe(double sinkSeconds, double nowSeconds) {
    if (WindowStart < 0 || nowSeconds - WindowStart >= WindowSeconds) {
      Previous = Current;
      Current = Unknown;
      WindowStart = nowSeconds;
    }
    Current = std::min(Current, sinkSeconds);
    return Floor();
  }
  // Zero until the first report.
  double Floor() const { return std::min(Current, Previous) == Unknown ? 0 : std::min(Current, Previous); }

 private:
  static constexpr double Unknown = 1e9;
  double Current = Unknown, Previous = Unknown;
  double WindowStart = -1;
};
