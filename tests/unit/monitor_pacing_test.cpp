#include "monitor_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr double Block = 2000 / 44100.0;
constexpr double Take = 0.006;  // what a server takes at once of a stream it starts
using TControl = TMonitorLatencyControl;

// What the pacing plans for the block written after `before` has happened to a stream that has
// played a first block at t = 100 and a second a block later on its margin.
struct TPlanCase {
  const char* What;
  std::function<double(TMonitorPacing&, double now)> Before;  // returns the next block's time
  bool Starting;
  double Level;
  TWritePlan Expected;
};

class MonitorPacing : public testing::TestWithParam<TPlanCase> {};

TEST_P(MonitorPacing, PlansTheNextBlockFromWhatTheStreamDid) {
  const TPlanCase& c = GetParam();
  TMonitorPacing pacing;
  const TWritePlan first = pacing.BeginWrite(Block, 100, std::nullopt, true, Take);
  EXPECT_DOUBLE_EQ(first.SilenceSeconds, TControl::SafeMargin + Take) << "a new stream starts on the safe margin";
  const TWritePlan second = pacing.BeginWrite(Block, 100 + Block, TControl::SafeMargin, false, Take);
  EXPECT_EQ(second.SilenceSeconds, 0) << "a stream that plays on is given no silence";

  const double now = c.Before(pacing, 100 + 2 * Block);
  const TWritePlan plan = pacing.BeginWrite(Block, now, c.Level, c.Starting, Take);
  EXPECT_EQ(plan.Underrun, c.Expected.Underrun) << c.What;
  EXPECT_EQ(plan.DropHeld, c.Expected.DropHeld) << c.What;
  EXPECT_NEAR(plan.SilenceSeconds, c.Expected.SilenceSeconds, 1e-9) << c.What;
  EXPECT_EQ(plan.Ratio, 1.0) << c.What;
}

// What a stream holds just before a block is written, played on its margin.
const double OnMargin = TControl::SafeMargin;
const double Raised = TControl::SafeMargin + TControl::UnderrunRaise;

// Stopped, then started again on `written` seconds of sound; the next block comes `nextAfter` later.
std::function<double(TMonitorPacing&, double)> StartedOn(double written, double nextAfter) {
  return [=](TMonitorPacing& p, double now) {
    p.Emptied();
    p.BeginWrite(Block, now + 3, std::nullopt, true, Take);
    p.Wrote(written);
    return now + 3 + nextAfter;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorPacing,
    testing::Values(
        TPlanCase{"playing on", [](TMonitorPacing&, double now) { return now; }, false, OnMargin, {}},
        TPlanCase{"dry, then the block a moment later: late, and on a raised margin",
                  [](TMonitorPacing& p, double now) { p.RanDry(now); return now + Block / 2; }, false, 0,
                  {true, false, Raised, 1.0}},
        TPlanCase{"dry, then a pause in the writing: no fault, on the margin again",
                  [](TMonitorPacing& p, double now) { p.RanDry(now); return now + 1; }, false, 0,
                  {false, false, TControl::SafeMargin, 1.0}},
        TPlanCase{"dry before a block that refilled it, too late",
                  [](TMonitorPacing& p, double now) { p.RefilledLate(); return now; }, false, OnMargin,
                  {false, false, 0, 1.0}},
        TPlanCase{"stopped and started: the margin and what the server takes at once",
                  [](TMonitorPacing& p, double now) { p.Emptied(); return now + 3; }, true, 0,
                  {false, false, TControl::SafeMargin + Take, 1.0}},
        TPlanCase{"started on two blocks at once: the older one goes at the next block", StartedOn(2 * Block, Block),
                  false, TControl::SafeMargin + Take + Block, {false, true, TControl::SafeMargin, 1.0}},
        TPlanCase{"started on a late block with the next right behind it: the older one goes",
                  StartedOn(Block, Block / 10), false, TControl::SafeMargin + Take + Block,
                  {false, true, TControl::SafeMargin, 1.0}},
        TPlanCase{"started on one block that its server began to play late: played on", StartedOn(Block, Block),
                  false, TControl::SafeMargin + Take + 0.8 * Block, {}},
        TPlanCase{"started on one block, whose server left what it was to take: played on", StartedOn(Block, Block),
                  false, TControl::SafeMargin + Take, {}},
        TPlanCase{"its sound gone stale: the margin again, playing on",
                  [](TMonitorPacing& p, double now) { p.NeedMargin(); return now; }, false, OnMargin,
                  {false, false, TControl::SafeMargin, 1.0}},
        TPlanCase{"far over the margin for long enough: dropped and started again on the margin",
                  [](TMonitorPacing& p, double now) {
                    p.BeginWrite(Block, now, OnMargin + 2 * Block, false, Take);
                    return now + 0.2;
                  },
                  false, OnMargin + 2 * Block, {false, true, TControl::SafeMargin, 1.0}}),
    [](const testing::TestParamInfo<TPlanCase>& info) { return "Case" + std::to_string(info.index); });

TEST(MonitorPacingAfresh, ANewStreamForgetsTheMarginItLearnt) {
  TMonitorPacing pacing;
  pacing.BeginWrite(Block, 100, std::nullopt, true, 0);
  pacing.RanDry(100.01);
  pacing.BeginWrite(Block, 100.02, std::nullopt, false, 0);
  ASSERT_DOUBLE_EQ(pacing.Margin(), Raised);
  pacing.StartAfresh();
  EXPECT_DOUBLE_EQ(pacing.BeginWrite(Block, 101, std::nullopt, true, 0).SilenceSeconds, TControl::SafeMargin);
  // Afresh on another start margin, as a stream that finds its server is PipeWire's: that one, and
  // again after the next start afresh.
  pacing.StartAfresh(TControl::PulledMargin);
  EXPECT_DOUBLE_EQ(pacing.BeginWrite(Block, 102, std::nullopt, true, 0).SilenceSeconds, TControl::PulledMargin);
  pacing.RanDry(102.01);
  pacing.BeginWrite(Block, 102.02, std::nullopt, false, 0);
  pacing.StartAfresh();
  EXPECT_DOUBLE_EQ(pacing.BeginWrite(Block, 103, std::nullopt, true, 0).SilenceSeconds, TControl::PulledMargin);
}

// Starts a stream `starts` times, three seconds apart, and writes six blocks after each start,
// at the level `level(silence, block)` for the silence the start wrote; `seen(start, silence)` is
// told of each start before its blocks.
void PlayStarts(TMonitorPacing& pacing, int starts, const std::function<double(double silence, int block)>& level,
                const std::function<void(int start, double silence)>& seen) {
  for (int start = 0; start < starts; ++start) {
    const double at = 100 + 3.0 * start;
    const double silence = pacing.BeginWrite(Block, at, std::nullopt, true, Take).SilenceSeconds;
    seen(start, silence);
    for (int block = 1; block <= 6; ++block) pacing.BeginWrite(Block, at + block * Block, level(silence, block), false, Take);
    pacing.Emptied();
  }
}

// Starts and stops of a stream on sinks that take different shares of what they are said to take
// at once: after a few starts each plays on the margin, or a little over it where the sink leaves
// most of it (half the take, up to half the spare, is always written), never with less silence.
struct TSinkCase {
  const char* What;
  double Taken;  // of Take
  double LastAbove;  // the last start's level above the margin
};

class MonitorPacingStarts : public testing::TestWithParam<TSinkCase> {};

TEST_P(MonitorPacingStarts, LaterStartsPlayOnTheMargin) {
  const TSinkCase& c = GetParam();
  TMonitorPacing pacing;
  constexpr double Saw = 0.0025;  // blocks alternately early and late against 10 ms fragments
  double aboveMargin = 0;
  const auto sawing = [&](double silence, int block) {
    const double level = silence - c.Taken * Take + (block % 2 ? Saw : -Saw);
    aboveMargin += (level - pacing.Margin()) / 6;
    return level;
  };
  PlayStarts(pacing, 6, sawing, [&](int start, double silence) {
    EXPECT_GE(silence, pacing.Margin() - 1e-12) << c.What << ": start " << start << " had less than the margin";
    EXPECT_LE(silence, pacing.Margin() + Take + 1e-12) << c.What << ": start " << start;
    aboveMargin = 0;
  });
  EXPECT_NEAR(aboveMargin, c.LastAbove, 0.001) << c.What << ": the last start's level above the margin";
}

INSTANTIATE_TEST_SUITE_P(Sinks, MonitorPacingStarts,
                         testing::Values(TSinkCase{"takes all it is said to", 1.0, 0},
                                         TSinkCase{"takes half of it", 0.5, 0},
                                         TSinkCase{"takes none, as a null sink", 0.0, TControl::Spare / 2}),
                         [](const testing::TestParamInfo<TSinkCase>& info) { return "Case" + std::to_string(info.index); });

TEST(MonitorPacingStartTake, ASinkThatTakesMoreIsGivenNoMoreThanTheTake) {
  TMonitorPacing pacing;
  PlayStarts(pacing, 4, [](double silence, int) { return silence - 2 * Take; }, [&](int start, double silence) {
    EXPECT_DOUBLE_EQ(silence, pacing.Margin() + Take) << "start " << start;
  });
}

// A sink that leaves the take at the blocks right after a start and takes it later, or at the next
// start: however often it left it, a start writes half of it, up to half the margin's spare.
TEST(MonitorPacingStartTake, HalfTheTakeIsAlwaysWritten) {
  TMonitorPacing pacing;
  PlayStarts(pacing, 8, [](double silence, int) { return silence; }, [&](int start, double silence) {
    EXPECT_GE(silence, pacing.Margin() + std::min(Take, TControl::Spare) / 2 - 1e-12) << "start " << start;
  });
}

TEST(MonitorPacingStartTake, ANewStreamForgetsWhatItsSinkLeft) {
  TMonitorPacing pacing;
  PlayStarts(pacing, 4, [](double silence, int) { return silence; }, [](int, double) {});
  ASSERT_LT(pacing.BeginWrite(Block, 120, std::nullopt, true, Take).SilenceSeconds, pacing.Margin() + Take);
  pacing.StartAfresh();
  EXPECT_DOUBLE_EQ(pacing.BeginWrite(Block, 130, std::nullopt, true, Take).SilenceSeconds, pacing.Margin() + Take);
}

// A start whose blocks show it holding more than its margin (natively, the graph's delay in
// starting to pull, up to a margin of it): a back end that can skip what it holds is told, at the
// last of four looks, to skip the least excess they showed, when that is more than a millisecond,
// and after a skip looks again, as a graph may stall a while after its first pulls. One whose
// level moves a quantum at a time skips its average's excess, and looks again only after a skip
// beyond its blocks' scatter.
struct TTrimCase {
  const char* What;
  TStartTrim Trim;
  std::vector<double> Above;  // each look's level above the margin, had nothing been skipped
  double Skipped;
  int Skips;
};

class MonitorPacingTrim : public testing::TestWithParam<TTrimCase> {};

TEST_P(MonitorPacingTrim, AStartsExcessIsSkippedOnceItsBlocksHaveShownIt) {
  const TTrimCase& c = GetParam();
  TMonitorPacing pacing(0.012, c.Trim);
  pacing.BeginWrite(Block, 100, std::nullopt, true, 0);
  double skipped = 0;
  int skips = 0;
  for (std::size_t look = 0; look < c.Above.size(); ++look) {
    const double level = pacing.Margin() + c.Above[look] - skipped;
    const TWritePlan plan = pacing.BeginWrite(Block, 100 + static_cast<double>(look + 1) * Block, level, false, 0);
    EXPECT_FALSE(plan.DropHeld) << c.What;
    skips += plan.SkipSeconds > 0;
    skipped += plan.SkipSeconds;
  }
  EXPECT_NEAR(skipped, c.Skipped, 1e-9) << c.What;
  EXPECT_EQ(skips, c.Skips) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorPacingTrim,
    testing::Values(
        TTrimCase{"10 ms over at every look: all of it", TStartTrim::Least,
                  {0.010, 0.011, 0.012, 0.010, 0.010, 0.011, 0.012, 0.010}, 0.010, 1},
        TTrimCase{"over by the looks' scatter, the least 8 ms", TStartTrim::Least,
                  {0.012, 0.008, 0.013, 0.009, 0.012, 0.008, 0.013, 0.009}, 0.008, 1},
        TTrimCase{"within a millisecond: played on", TStartTrim::Least,
                  {0.0008, 0.004, 0.002, 0.003, 0.0008, 0.004, 0.002, 0.003}, 0, 0},
        TTrimCase{"2 ms over at the least: skipped", TStartTrim::Least,
                  {0.002, 0.004, 0.0025, 0.003, 0.002, 0.004, 0.0025, 0.003}, 0.002, 1},
        TTrimCase{"one look on the margin: nothing certain", TStartTrim::Least,
                  {0.010, 0.0, 0.010, 0.010, 0.010, 0.010, 0.010, 0.010}, 0, 0},
        TTrimCase{"a graph that stalls after its first pulls: a second round", TStartTrim::Least,
                  {0.010, 0.036, 0.036, 0.036, 0.036, 0.037, 0.036, 0.038, 0.036, 0.037, 0.036, 0.038}, 0.036, 2},
        TTrimCase{"a quantum's scatter: the average's excess", TStartTrim::Average,
                  {0.012, 0.008, 0.013, 0.009, 0.012, 0.008, 0.013, 0.009}, 0.0105, 1},
        TTrimCase{"a speaker that settles after its first pulls: a second round for an average", TStartTrim::Average,
                  {0.075, 0.075, 0.075, 0.075, 0.105, 0.105, 0.105, 0.105, 0.106, 0.104, 0.105, 0.105}, 0.105, 2},
        TTrimCase{"the average's scatter after a skip: played on", TStartTrim::Average,
                  {0.006, 0.001, 0.005, 0.004, 0.009, 0.006, 0.007, 0.006}, 0.004, 1},
        TTrimCase{"an average within a millisecond, the least below the margin: played on", TStartTrim::Average,
                  {0.003, -0.002, 0.001, -0.0005, 0.003, -0.002, 0.001, -0.0005}, 0, 0},
        TTrimCase{"a back end that cannot skip", TStartTrim::None,
                  {0.010, 0.011, 0.012, 0.010, 0.010, 0.011, 0.012, 0.010}, 0, 0}),
    [](const testing::TestParamInfo<TTrimCase>& info) { return "Case" + std::to_string(info.index); });

// Refilled after running dry, a stream that plays on is no start: nothing is skipped.
TEST(MonitorPacingTrimAfterRunningDry, ARefillIsNotTrimmed) {
  TMonitorPacing pacing(0.012, TStartTrim::Least);
  pacing.BeginWrite(Block, 100, std::nullopt, true, 0);
  for (int look = 1; look <= 5; ++look) pacing.BeginWrite(Block, 100 + look * Block, pacing.Margin(), false, 0);
  pacing.NeedMargin();
  pacing.BeginWrite(Block, 100 + 6 * Block, 0.0, false, 0);
  for (int look = 7; look <= 12; ++look)
    EXPECT_EQ(pacing.BeginWrite(Block, 100 + look * Block, pacing.Margin() + 0.010, false, 0).SkipSeconds, 0) << look;
}

// A stream made again on another server trims as that server's back end asks.
TEST(MonitorPacingTrimAfresh, AStreamMadeAgainTrimsAsItsNewServerAsks) {
  TMonitorPacing pacing(0.012, TStartTrim::Least);
  pacing.StartAfresh(0.025, TStartTrim::None);
  pacing.BeginWrite(Block, 100, std::nullopt, true, 0);
  for (int look = 1; look <= 8; ++look)
    EXPECT_EQ(pacing.BeginWrite(Block, 100 + look * Block, pacing.Margin() + 0.010, false, 0).SkipSeconds, 0) << look;
}

}  // namespace
