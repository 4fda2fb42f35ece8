#include "playback_rate_control.h"

#include <gtest/gtest.h>

namespace {

constexpr double Ceiling = 0.055;

double AfterOneRound(TPlaybackRateControl& control, double latency, double wobble = 0) {
  double ratio = 0;
  for (int i = 0; i < TPlaybackRateControl::ReadingsPerRound; ++i)
    ratio = control.Observe(latency + (i % 2 ? wobble : -wobble));
  return ratio;
}

TEST(PlaybackRateControl, CorrectsOnlyOutsideTheDeadBandAndTowardsTheSettledLatency) {
  struct TCase {
    double Later;
    double Ratio;
  } cases[] = {
      {0.030, 1.0},      // where it settled
      {0.034, 1.0},      // 4 ms over: inside the dead band, played sample for sample
      {0.026, 1.0},
      {0.040, 1.001},    // 10 ms over, worked off over the next ten seconds: 0.1 % faster
      {0.020, 0.999},
      {0.300, 1.005},    // far over: the largest step
      {0.000, 0.997},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Later);
    TPlaybackRateControl control(Ceiling);
    EXPECT_EQ(AfterOneRound(control, 0.030), 1.0) << "the first round only sets the target";
    EXPECT_NEAR(AfterOneRound(control, c.Later), c.Ratio, 1e-9);
  }
}

TEST(PlaybackRateControl, AWobbleOfAQuantumAveragesOutAndChangesNothing) {
  TPlaybackRateControl control(Ceiling);
  AfterOneRound(control, 0.025, 0.012);
  for (int round = 0; round < 5; ++round) EXPECT_EQ(AfterOneRound(control, 0.025, 0.012), 1.0);
}

TEST(PlaybackRateControl, NothingChangesBeforeARoundEnds) {
  TPlaybackRateControl control(Ceiling);
  AfterOneRound(control, 0.030);
  for (int i = 0; i < TPlaybackRateControl::ReadingsPerRound - 1; ++i) ASSERT_EQ(control.Observe(0.300), 1.0);
  EXPECT_GT(control.Observe(0.300), 1.0);
}

TEST(PlaybackRateControl, ALongStartingDelayIsBroughtDownToTheCeiling) {
  TPlaybackRateControl control(Ceiling);
  EXPECT_EQ(AfterOneRound(control, 0.276), 1.005);
  EXPECT_EQ(control.CurrentTarget(), Ceiling);
}

TEST(PlaybackRateControl, ACorrectionEndsExactlyOnceTheLatencyIsBack) {
  TPlaybackRateControl control(Ceiling);
  AfterOneRound(control, 0.030);
  EXPECT_GT(AfterOneRound(control, 0.045), 1.0);
  EXPECT_EQ(AfterOneRound(control, 0.031), 1.0);
  EXPECT_LT(AfterOneRound(control, 0.015), 1.0);
  EXPECT_EQ(AfterOneRound(control, 0.029), 1.0);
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
