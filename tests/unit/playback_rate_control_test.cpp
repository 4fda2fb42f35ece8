#include "playback_rate_control.h"

#include <gtest/gtest.h>

namespace {

constexpr double Ceiling = 0.050;

double AfterOneRound(TPlaybackRateControl& control, double latency) {
  double ratio = 0;
  for (int i = 0; i < TPlaybackRateControl::ReadingsPerDecision; ++i) ratio = control.Observe(latency);
  return ratio;
}

TEST(PlaybackRateControl, CorrectsOnlyOutsideTheDeadBandAndTowardsTheSettledLatency) {
  struct TCase {
    double Later;
    double Ratio;
  } cases[] = {
      {0.030, 1.0},    // where it settled
      {0.035, 1.0},    // 5 ms over: inside the dead band, played sample for sample
      {0.025, 1.0},
      {0.038, 1.002},  // 8 ms over, worked off over 4 s: drain 0.2 % faster
      {0.022, 0.998},
      {0.300, 1.005},  // far over: the largest step
      {0.000, 0.995},  // far under: clamped too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Later);
    TPlaybackRateControl control(Ceiling);
    EXPECT_EQ(AfterOneRound(control, 0.030), 1.0) << "the first round only sets the target";
    EXPECT_NEAR(AfterOneRound(control, c.Later), c.Ratio, 1e-9);
  }
}

TEST(PlaybackRateControl, ALongStartingDelayIsBroughtDownToTheCeiling) {
  TPlaybackRateControl control(Ceiling);
  EXPECT_EQ(AfterOneRound(control, 0.276), 1.005);
  EXPECT_EQ(control.CurrentTarget(), Ceiling);
}

TEST(PlaybackRateControl, DecidesOnTheLowestReadingOfEachRound) {
  TPlaybackRateControl control(Ceiling);
  AfterOneRound(control, 0.030);
  for (int i = 0; i < TPlaybackRateControl::ReadingsPerDecision - 1; ++i)
    EXPECT_EQ(control.Observe(i == 5 ? 0.030 : 0.075), 1.0) << "no decision before the round ends";
  EXPECT_EQ(control.Observe(0.075), 1.0);  // the low point was on target: the peaks do not count
}

TEST(PlaybackRateControl, ACorrectionRunsUntilTheLatencyIsBackThenStopsExactly) {
  TPlaybackRateControl control(Ceiling);
  AfterOneRound(control, 0.030);
  EXPECT_GT(AfterOneRound(control, 0.045), 1.0);
  EXPECT_GT(AfterOneRound(control, 0.034), 1.0) << "inside the dead band but not yet settled";
  EXPECT_EQ(AfterOneRound(control, 0.0305), 1.0);
  EXPECT_LT(AfterOneRound(control, 0.015), 1.0);
  EXPECT_EQ(AfterOneRound(control, 0.0312), 1.0) << "overshoot ends the correction";
}

TEST(PlaybackRateControl, RestartSettlesAnew) {
  TPlaybackRateControl control(Ceiling);
  AfterOneRound(control, 0.030);
  EXPECT_LT(AfterOneRound(control, 0.010), 1.0);
  control.Restart();
  EXPECT_EQ(control.CurrentRatio(), 1.0);
  EXPECT_EQ(AfterOneRound(control, 0.010), 1.0);
  EXPECT_EQ(AfterOneRound(control, 0.010), 1.0);
}

}  // namespace
