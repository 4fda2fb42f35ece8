#include "monitor_pacing.h"

#include <gtest/gtest.h>

#include <functional>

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
  const TWritePlan second = pacing.BeginWrite(Block, 100 + Block, TControl::SafeMargin + Block, false, Take);
  EXPECT_EQ(second.SilenceSeconds, 0) << "a stream that plays on is given no silence";

  const double now = c.Before(pacing, 100 + 2 * Block);
  const TWritePlan plan = pacing.BeginWrite(Block, now, c.Level, c.Starting, Take);
  EXPECT_EQ(plan.Underrun, c.Expected.Underrun) << c.What;
  EXPECT_EQ(plan.DropHeld, c.Expected.DropHeld) << c.What;
  EXPECT_NEAR(plan.SilenceSeconds, c.Expected.SilenceSeconds, 1e-9) << c.What;
  EXPECT_EQ(plan.Ratio, 1.0) << c.What;
}

const double OnMargin = TControl::SafeMargin + Block;
const double Raised = TControl::SafeMargin + TControl::UnderrunRaise;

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
                  [](TMonitorPacing& p, double now) { p.Underrun(); return now; }, false, OnMargin,
                  {false, false, 0, 1.0}},
        TPlanCase{"stopped and started: the margin and what the server takes at once",
                  [](TMonitorPacing& p, double now) { p.Emptied(); return now + 3; }, true, 0,
                  {false, false, TControl::SafeMargin + Take, 1.0}},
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
}

}  // namespace
