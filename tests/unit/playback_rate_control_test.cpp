#include "playback_rate_control.h"

#include <gtest/gtest.h>

namespace {

constexpr double Ceiling = 0.055;

// Readings at `perSecond` a second on a clock of the test's own, which runs on from round to round.
// Rates whose period is a power of two keep the clock's arithmetic exact.
class TReadings {
 public:
  explicit TReadings(TPlaybackRateControl& control, double perSecond = 32) : Control(control), Step(1 / perSecond) {}
  // Reads until a round has ended, the reading that ends it included; returns the ratio then.
  double OneRound(double latency, double wobble = 0) {
    const double end = Now + TPlaybackRateControl::RoundSeconds;
    double ratio = 0;
    for (int i = 0; Now <= end; ++i) ratio = Read(latency + (i % 2 ? wobble : -wobble));
    return ratio;
  }
  double Read(double latency) {
    const double ratio = Control.Observe(latency, Now);
    Now += Step;
    return ratio;
  }
  double Now = 1000;

 private:
  TPlaybackRateControl& Control;
  double Step;
};

double AfterOneRound(TReadings& readings, double latency, double wobble = 0) {
  return readings.OneRound(latency, wobble);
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
    TReadings readings(control);
    EXPECT_EQ(AfterOneRound(readings, 0.030), 1.0) << "the first round only sets the target";
    EXPECT_NEAR(AfterOneRound(readings, c.Later), c.Ratio, 1e-9);
  }
}

TEST(PlaybackRateControl, AWobbleOfAQuantumAveragesOutAndChangesNothing) {
  TPlaybackRateControl control(Ceiling);
  TReadings readings(control);
  AfterOneRound(readings, 0.025, 0.012);
  for (int round = 0; round < 5; ++round) EXPECT_EQ(AfterOneRound(readings, 0.025, 0.012), 1.0);
}

// A round is ten seconds by the clock, whether blocks come 4 or 128 times a second.
TEST(PlaybackRateControl, ARoundEndsAfterTenSecondsHoweverOftenItIsRead) {
  for (double perSecond : {4.0, 32.0, 128.0}) {
    SCOPED_TRACE(perSecond);
    TPlaybackRateControl control(Ceiling);
    TReadings readings(control, perSecond);
    AfterOneRound(readings, 0.030);
    const double roundStart = readings.Now;
    while (readings.Now < roundStart + TPlaybackRateControl::RoundSeconds) ASSERT_EQ(readings.Read(0.300), 1.0);
    EXPECT_GT(readings.Read(0.300), 1.0);
  }
}

TEST(PlaybackRateControl, ALongStartingDelayIsBroughtDownToTheCeiling) {
  TPlaybackRateControl control(Ceiling);
  TReadings readings(control);
  EXPECT_EQ(AfterOneRound(readings, 0.276), 1.005);
  EXPECT_EQ(control.CurrentTarget(), Ceiling);
}

TEST(PlaybackRateControl, ACorrectionEndsExactlyOnceTheLatencyIsBack) {
  TPlaybackRateControl control(Ceiling);
  TReadings readings(control);
  AfterOneRound(readings, 0.030);
  EXPECT_GT(AfterOneRound(readings, 0.045), 1.0);
  EXPECT_EQ(AfterOneRound(readings, 0.031), 1.0);
  EXPECT_LT(AfterOneRound(readings, 0.015), 1.0);
  EXPECT_EQ(AfterOneRound(readings, 0.029), 1.0);
}

TEST(PlaybackRateControl, RestartSettlesAnew) {
  TPlaybackRateControl control(Ceiling);
  TReadings readings(control);
  AfterOneRound(readings, 0.030);
  EXPECT_LT(AfterOneRound(readings, 0.010), 1.0);
  control.Restart();
  EXPECT_EQ(control.CurrentRatio(), 1.0);
  EXPECT_EQ(AfterOneRound(readings, 0.010), 1.0);
  EXPECT_EQ(AfterOneRound(readings, 0.010), 1.0);
}

}  // namespace
