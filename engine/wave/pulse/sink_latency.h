#pragma once
// The latency a sink reports of itself, as the stream sees it: its own share of the delay a
// listener hears, apart from what the stream holds. A sink that holds latency of its own (ALSA
// without timer scheduling, Bluetooth, a network sink) takes the stream's sound in pieces, so
// what it reports saws between a floor and a piece above it while what the stream holds saws the
// other way: their sum less the floor is the stream's own level, smooth where each alone saws.
// When the sink takes its next piece, the stream must hold that much.

#include <algorithm>

class TSinkLatency {
 public:
  // The floor and the ceiling are those of the last one to two windows, so that they follow a
  // sink that changes how much it holds (it fills up after a start, a device changes) within two.
  static constexpr double WindowSeconds = 2.0;

  void Restart() { *this = TSinkLatency(); }
  // A report of `sinkSeconds` at `nowSeconds` on a steady clock.
  void Observe(double sinkSeconds, double nowSeconds) {
    if (WindowStart < 0 || nowSeconds - WindowStart >= WindowSeconds) {
      Previous = Current;
      Current = {};
      WindowStart = nowSeconds;
    }
    Current.Least = std::min(Current.Least, sinkSeconds);
    Current.Most = std::max(Current.Most, sinkSeconds);
  }
  bool Known() const { return Current.Most >= Current.Least; }
  // Zero until the first report.
  double Floor() const { return Known() ? std::min(Current.Least, Previous.Least) : 0; }
  // How much the sink takes at once: its ceiling above its floor.
  double Piece() const { return Known() ? std::max(Current.Most, Previous.Most) - Floor() : 0; }
  // What the stream itself must hold for the sink's next piece. A sink that holds next to nothing
  // of its own between pieces (a null sink) takes it from the stream at once, which runs dry when
  // it holds less; its floor, the least of the readings, reads up to a piece above nothing. One
  // that holds two pieces or more of its own (a sound card's fragments) plays on from them: the
  // stream's level runs down to nothing there without running dry. Nor is a swing of more than the
  // stream is asked to hold, `streamTarget`, a piece of it: a fresh null sink renders a second
  // ahead once.
  double TakenFromTheStream(double streamTarget) const {
    return Floor() < 2 * Piece() && Piece() <= streamTarget ? Piece() : 0;
  }

 private:
  struct TWindow {
    double Least = 1e9, Most = -1e9;
  };
  TWindow Current, Previous;
  double WindowStart = -1;
};
