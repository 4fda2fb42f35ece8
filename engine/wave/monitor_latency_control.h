#pragma once
// Holds a live monitoring stream's latency at a target, from the level: the seconds of sound the
// stream holds just before a block is written (what the server holds, plus what the sink holds
// above its own floor). docs/performance.md tells how each rule was found.
// - The margin, the level aimed at, is the least that keeps a late block from running the stream
//   dry: the deepest dip below the average over the last minute, a little to spare, and what its
//   sink takes of it at once. A new stream starts on a safe margin, which a loaded machine's first
//   blocks need (its back end may know a smaller one); it takes its first second's dips at once,
//   with twice the spare until it has met more; after that the margin rises at once to a deeper
//   dip, by ten milliseconds after an underrun (once, until the level has come up to it; and stays
//   clear of the margin that ran dry for ten minutes), and comes down a period at a time; a
//   settled stream, played sample for sample, comes down only for more than the dead band.
// - Only a late block is an underrun: a stream that runs out because nothing more was written (a
//   pause, a stop, a hold-up of the whole program) teaches nothing.
// - More than a block above the margin for a tenth of a second, the excess is dropped in one step,
//   at most once a second: old sound is never played late.
// - Smaller errors, and drift beyond what the scatter of the level leaves unknown, are played off
//   by a ratio close to 1, worked off over five seconds (a millisecond a second at least) from ten
//   seconds into a time line (before that, only a level heading dry within a period is brought back
//   to the margin); within a dead band the stream is played sample for sample.
// Pure arithmetic: the caller measures, drops and resamples.

#include <algorithm>
#include <deque>
#include <optional>

struct TMonitorAdjustment {
  // Input samples played per output sample for this write: 1 exactly unless correcting.
  double Ratio = 1.0;
  // Drop everything the server holds and start again on the margin.
  bool DropExcess = false;
};

class TMonitorLatencyControl {
 public:
  static constexpr double SafeMargin = 0.025;
  // What a new stream starts on where its graph pulls it a quantum at a time from what it or its
  // server holds (PipeWire, natively or through its pulse server): its first blocks need no more
  // than their own lateness (what that gains and costs: docs/performance.md).
  static constexpr double PulledMargin = 0.012;
  static constexpr double LeastMargin = 0.004;
  static constexpr double MostMargin = 0.200;
  static constexpr double Spare = 0.004;            // kept below the deepest dip
  static constexpr std::size_t YoungPeriods = 5;    // measured before the dips count as known
  static constexpr double PeriodSeconds = 2.0;      // one measurement of the dips, and of the fit
  static constexpr double FirstPeriodSeconds = 1.0; // a time line's first
  static constexpr int RememberedPeriods = 30;      // dips count for a minute
  static constexpr double LowerStep = 0.001;        // per period, at least
  static constexpr double LowerShare = 0.5;         // of the way down to what the dips need,
  static constexpr double StillTrend = 0.002;       // while the level moves less than this a period
  // A block that comes within this many blocks of the stream running dry was late; one that comes
  // later follows a pause in the writing.
  static constexpr double LateBlocks = 2;
  static constexpr double UnderrunRaise = 0.010;
  static constexpr double UnderrunMemorySeconds = 600;
  static constexpr double ExcessHoldSeconds = 0.1;  // far off this long before dropping
  static constexpr double DropIntervalSeconds = 1.0;
  static constexpr int FittedPeriods = 10;          // twenty seconds
  static constexpr int LeastFittedPeriods = 5;      // before that, no drift is estimated
  static constexpr double DeadBandSeconds = 0.003;
  // A slope counts as drift only beyond three of its standard errors, and this: a level that
  // wanders (a sink's floor that moves, blocks that bunch, a sink's piece taken at a phase that
  // slips over half a minute) is not taken for drift, and two crystals that differ by less are
  // played off by the dead band in short corrections.
  static constexpr double DriftFloor = 200e-6;
  static constexpr double CorrectionSeconds = 5.0;  // an error is worked off over this long,
  static constexpr double LeastCorrection = 0.001;  // and at no less than a millisecond a second
  static constexpr double SettleSeconds = 10.0;     // into a time line, before a stream counts as settled
  static constexpr double LargestStep = 0.005;      // below what a listener hears as pitch

  // `startMargin`: what a new stream starts on, before it has met its dips.
  explicit TMonitorLatencyControl(double startMargin = SafeMargin) : StartMargin(startMargin), CurrentMargin(startMargin) {}

  // The silence to write ahead of the first block when the stream (re)starts.
  double Margin() const { return CurrentMargin; }
  // The level before writing a block of `blockSeconds`, at `nowSeconds` on a steady clock.
  TMonitorAdjustment Observe(double levelSeconds, double blockSeconds, double nowSeconds);
  // The stream ran dry at `nowSeconds`: whether that was a fault is judged by the next block.
  void RanDry(double nowSeconds) { DryAt = nowSeconds; }
  // Before the first block, of `blockSeconds`, after the stream ran dry: true when it came late,
  // an underrun, and the margin rises; false when the writing had paused. Either way the stream
  // starts anew on the margin.
  bool Resumed(double nowSeconds, double blockSeconds);
  // The stream ran dry with a block late: the margin rises, and the stream starts anew on it.
  void Underrun();
  // The same, told after the late block had refilled the stream, which plays on: the margin
  // rises unless the level has yet to come up to what the last underrun raised it to.
  void RefilledLate();
  // The server's buffer was emptied on purpose: the stream starts anew on the margin.
  void Restart();
  // The stream runs dry when it holds less than `seconds` (its sink takes that much of it at
  // once): the margin keeps the most told in a period beside that period's dip, for as long.
  void RunsDryBelow(double seconds) { PeriodDryLevel = std::max(PeriodDryLevel, seconds); }
  // A new stream, or one on another sink: nothing learnt holds, the margin is the start's again
  // (`startMargin` from now on, when given).
  void StartAfresh(std::optional<double> startMargin = std::nullopt) {
    *this = TMonitorLatencyControl(startMargin.value_or(StartMargin));
  }

  double Ratio() const { return CurrentRatio; }

 private:
  // Sums of one period's readings for the level's line and dips; times from the stream's start.
  struct TPeriod {
    double Count = 0, Time = 0, Level = 0, TimeTime = 0, TimeLevel = 0, LevelLevel = 0;
    double Lowest = 1e9, LevelSum = 0;  // of the level less the ratio's pull
    // The slope of the line fitted to the level over time, or `unknown` with the times all one.
    double Slope(double unknown) const {
      const double meanTime = Time / Count;
      const double spread = TimeTime / Count - meanTime * meanTime;
      return spread > 0 ? (TimeLevel / Count - meanTime * Level / Count) / spread : unknown;
    }
    // Adds the sums of the line's fit.
    void AddFit(const TPeriod& other) {
      Count += other.Count;
      Time += other.Time;
      Level += other.Level;
      TimeTime += other.TimeTime;
      TimeLevel += other.TimeLevel;
      LevelLevel += other.LevelLevel;
    }
  };
  // Until the dips of a few periods are known: the first seconds "Hear" plays on a new stream.
  bool Young() const { return Dips.size() < YoungPeriods; }
  void EndPeriod(double now);
  void LearnMargin(const TPeriod& period);
  void FollowDrift(double now);
  void PlayAsWritten();
  double AveragesSlopeError(const TPeriod& all) const;

  double StartMargin;
  double CurrentMargin;
  double CurrentRatio = 1.0;
  bool Correcting = false;  // until the error is well inside the dead band
  bool Rescuing = false;    // while settling: from heading dry until back near the margin
  bool Running = false;
  double Origin = 0;       // the stream's start
  double PeriodStart = 0;
  double Drained = 0;      // seconds of level the ratio has removed since the start
  double Pulled = 0;       // of which, working off errors rather than following drift
  double Drift = 0;        // the share of the ratio that follows drift
  TPeriod Current;
  std::deque<TPeriod> Fitted;
  std::deque<double> Dips;
  double ExcessSince = -1;
  double LastDrop = -1e9;
  double LastReading = 0;
  double RanDryAt = -1e9;  // when, and at what margin, the stream last ran dry
  double RanDryMargin = 0;
  bool RaiseUnmet = false;  // the level has not yet come up to what the last underrun raised
  double DryAt = -1e9;
  double PeriodDryLevel = 0;
};
