#include "monitor_pacing.h"

#include <algorithm>

void TMonitorPacing::StartAfresh(std::optional<double> startMargin, std::optional<TStartTrim> trim) {
  Trim = trim.value_or(Trim);
  NeedsMargin = true;
  Dry = false;
  StartLeft = 0;
  Looks = Trimming = StartLooks;
  Latency.StartAfresh(startMargin);
}

void TMonitorPacing::Emptied() {
  NeedsMargin = true;
  Dry = false;
  Latency.Restart();
}

void TMonitorPacing::Wrote(double seconds) {
  if (Looks == 0) StartWritten += seconds;
}

void TMonitorPacing::RanDry(double now) {
  NeedsMargin = true;
  Dry = true;
  Latency.RanDry(now);
}

TWritePlan TMonitorPacing::BeginWrite(double blockSeconds, double now, std::optional<double> level, bool starting,
                                      double startTake) {
  TWritePlan plan;
  if (Dry) {
    Dry = false;
    plan.Underrun = Latency.Resumed(now, blockSeconds);
  } else if (starting) {
    Latency.Restart();  // after a pause: a new time line
  }
  if (!NeedsMargin && level) {
    // Started on blocks that came bunched (the late one that ran the stream dry and the next),
    // it would play a block late for good: just under what the level control drops. Bunched is
    // more sound written than time has passed since the start; a level as high after a start that
    // its server began to play late holds nothing stale, and is played on.
    const bool bunched = StartWritten - (now - StartAt) > blockSeconds / 2;
    const bool startedOnABacklog = Looks == 0 && bunched && *level - Latency.Margin() > blockSeconds / 2;
    if (startedOnABacklog) {
      Latency.Restart();
      Looks = StartLooks;  // and nothing learnt of what the server took
    }
    LookAfterStart(*level);
    if (startedOnABacklog || Observe(*level, blockSeconds, now, plan)) {
      plan.DropHeld = true;
      NeedsMargin = true;
    }
  }
  plan.Ratio = Latency.Ratio();
  if (NeedsMargin) {
    plan.SilenceSeconds = Latency.Margin();
    // A refill of a stream that plays on says nothing of a start.
    Looks = starting ? 0 : StartLooks;
    Trimming = starting && Trim != TStartTrim::None ? 0 : StartLooks;
    TrimRounds = 0;
    if (starting) {
      // Half the take, up to half the margin's spare, however often the sink left it: see LookAfterStart.
      const double alwaysWritten = std::min(startTake, TMonitorLatencyControl::Spare) / 2;
      plan.SilenceSeconds += std::max(alwaysWritten, startTake - StartLeft);
      LastTake = startTake;
      StartAt = now;
      StartWritten = 0;
      AboveMargin = 0;
    }
  }
  NeedsMargin = false;
  return plan;
}

// A sink that does not take its piece at once (a null sink does not) holds it above the margin
// until the level is corrected, ten seconds into the time line. Half the average found is
// learnt at a time, as the blocks' own scatter is in it; a look counts for no more than the
// take, so that blocks that came bunched teach little. Half the take, up to half the margin's
// spare, is always written: a sink may take it a second or more after the start, and at one
// start and not the next (PulseAudio's null sink does both), and a start written on the margin
// alone then ran dry a few seconds on.
void TMonitorPacing::LookAfterStart(double level) {
  if (Looks >= StartLooks) return;
  AboveMargin += std::min(level - Latency.Margin(), LastTake);
  if (++Looks < StartLooks) return;
  StartLeft = std::clamp(StartLeft + AboveMargin / StartLooks / 2, 0.0, LastTake);
}

// A start plays on its margin and what its first block's place leaves above it, for the ten
// seconds a time line plays uncorrected: natively up to a margin more, of the graph's delay in
// starting to pull (see TPipeWirePlayback); through PipeWire's pulse server what the server did
// not take of the start's take. A smooth level's least over the blocks after it is what the start
// holds beyond the margin for certain: that much is skipped at once, when it is more than a
// millisecond, and looked for again after a skip, as a graph may stall a while after its first
// pulls (a desktop's speaker changing its quantum: 42 ms at the first look, 66-68 at the next
// three, printed). A level that moves a quantum at a time holds its average on the margin, as the
// latency control holds it, and its least lies that far below: its average's excess is skipped,
// and looked for again only after a skip larger than a few blocks' scatter (through the pulse
// server, a desktop's speaker that settles to a small quantum held 85 ms at the first look, 40 at
// the next, printed). The latency control is told of none of these blocks: their levels before a
// skip would teach it a dip that no late block made.
bool TMonitorPacing::Observe(double level, double blockSeconds, double now, TWritePlan& plan) {
  if (Trimming >= StartLooks) return Latency.Observe(level, blockSeconds, now).DropExcess;
  LeastSeen = Trimming == 0 ? level : std::min(LeastSeen, level);
  SumSeen = (Trimming == 0 ? 0 : SumSeen) + level;
  if (++Trimming < StartLooks) return false;
  const bool average = Trim == TStartTrim::Average;
  const double excess = (average ? SumSeen / StartLooks : LeastSeen) - Latency.Margin();
  if (excess > LeastSkip) plan.SkipSeconds = excess;
  // A skip within an average's scatter ends the looks: another round would only chase the scatter.
  const double lastRound = average ? TMonitorLatencyControl::Spare : 0;
  Trimming = plan.SkipSeconds > lastRound && ++TrimRounds < MostTrimRounds ? 0 : StartLooks;
  return false;
}
