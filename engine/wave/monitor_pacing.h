#pragma once
// How "Hear" paces a live monitoring stream, whatever server plays it: what to do before each
// block is written (a margin of silence ahead of it after a start or a run-dry, the excess dropped
// when far over, the ratio that holds the latency), told by the back end of what its stream did.
// The back end measures, writes and drops; the rules are TMonitorLatencyControl's. Not locked:
// used under the back end's own lock.

#include <optional>

#include "monitor_latency_control.h"

// Whether a back end can skip what its stream holds, and how its level shows what a start holds
// beyond the margin (see TMonitorPacing::Observe).
enum class TStartTrim {
  None,
  Least,    // a smooth level: the least of the blocks after a start is held for certain
  Average,  // a level read as its graph pulls a quantum at a time: it tells by its average
};

struct TWritePlan {
  bool Underrun = false;      // the stream ran dry with this block late
  bool DropHeld = false;      // first drop everything the stream still holds: it is far over the margin
  double SilenceSeconds = 0;  // then write this much silence ahead of the block
  double Ratio = 1.0;         // and play the block at this ratio (see TDriftResampler)
  double SkipSeconds = 0;     // or, playing on, first skip this much of what the stream holds
};

class TMonitorPacing {
 public:
  // `startMargin`: what a new stream starts on (see TMonitorLatencyControl). `trim`: whether a
  // start's excess is skipped once the blocks after it have shown it, and how (see Observe).
  explicit TMonitorPacing(double startMargin = TMonitorLatencyControl::SafeMargin, TStartTrim trim = TStartTrim::None)
      : Latency(startMargin), Trim(trim) {}

  // A new stream, or one on another sink: nothing learnt holds. On `startMargin` and `trim` from
  // now on, when given: for a back end that knows its server once connected.
  void StartAfresh(std::optional<double> startMargin = std::nullopt, std::optional<TStartTrim> trim = std::nullopt);
  // Its sound was dropped or stopped on purpose: the next block starts on the margin, a new time line.
  void Emptied();
  // What it held is gone or stale: the next block starts on the margin.
  void NeedMargin() { NeedsMargin = true; }
  // It ran dry at `now`: the next block tells a late block from a pause in the writing.
  void RanDry(double now);
  // It ran dry before the last block, which came late and refilled it: see
  // TMonitorLatencyControl::RefilledLate.
  void RefilledLate() { Latency.RefilledLate(); }
  // See TMonitorLatencyControl::RunsDryBelow.
  void RunsDryBelow(double seconds) { Latency.RunsDryBelow(seconds); }

  // Before a block of `blockSeconds` is written at `now`, `level` being what the stream holds, when
  // known. `starting`: the stream starts to play with this block, and its server is said to take
  // `startTake` of it at once, beyond the margin. How much of that it left, held above the margin
  // over the next few blocks, is learnt from each start, and later starts write that much less,
  // but never less than half of it (up to half the margin's spare).
  TWritePlan BeginWrite(double blockSeconds, double now, std::optional<double> level, bool starting, double startTake);
  // After the write that BeginWrite began: it wrote `seconds` of sound in all (blocks that came
  // together are written at once).
  void Wrote(double seconds);
  // The blocks after a start whose level tells what the server took.
  static constexpr int StartLooks = 4;
  // A start's excess skipped, when more than this, in up to this many rounds of looks (see Observe).
  static constexpr double LeastSkip = 0.001;
  static constexpr int MostTrimRounds = 3;

  // The silence a start writes ahead of its first block, as learnt so far.
  double Margin() const { return Latency.Margin(); }

 private:
  TMonitorLatencyControl Latency;
  bool NeedsMargin = true;
  bool Dry = false;  // it ran dry since the last block
  double StartLeft = 0;  // of what the server is said to take at once, what it leaves, as learnt
  // Since the last start, while its blocks are looked at: the take it was given, and the level
  // above the margin summed over the looks so far.
  double LastTake = 0;
  double StartAt = 0, StartWritten = 0;  // when the start was written, and how much sound it wrote
  double AboveMargin = 0;
  int Looks = StartLooks;

  TStartTrim Trim;
  // Since a start, while its excess is looked for: the blocks looked at in this round, the least
  // level among them and their sum, and the rounds so far.
  int Trimming = StartLooks;
  double LeastSeen = 0, SumSeen = 0;
  int TrimRounds = 0;

  void LookAfterStart(double level);
  // Tells the latency control of the level before a block or, while a start's excess is looked
  // for, the plan what to skip; true when the control drops the excess.
  bool Observe(double level, double blockSeconds, double now, TWritePlan& plan);
};
