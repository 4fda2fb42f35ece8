#include "sink_latency.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// What a sink of four 23 ms pieces reports every 10 ms from `from` for `seconds`: it holds 70 to
// 93 ms, `extra` more, and takes a piece whenever one is free.
void ReportSaw(TSinkLatency& sink, double from, double seconds, double extra = 0) {
  for (double t = from; t < from + seconds; t += 0.010)
    sink.Observe(extra + 0.093 - std::fmod(t - from, 0.023), t);
}

TEST(SinkLatency, UnknownUntilTheFirstReport) {
  TSinkLatency sink;
  EXPECT_FALSE(sink.Known());
  EXPECT_EQ(sink.Floor(), 0);
  EXPECT_EQ(sink.Piece(), 0);
}

TEST(SinkLatency, ASawIsItsFloorAndAPieceAboveIt) {
  TSinkLatency sink;
  ReportSaw(sink, 100, 3);
  ASSERT_TRUE(sink.Known());
  EXPECT_NEAR(sink.Floor(), 0.070, 0.001);
  EXPECT_NEAR(sink.Piece(), 0.023, 0.001);
}

TEST(SinkLatency, ASinkThatHoldsMoreIsFollowedWithinTwoWindowsAndOneThatHoldsLessAtOnce) {
  TSinkLatency sink;
  ReportSaw(sink, 100, 3);
  ReportSaw(sink, 103, 2 * TSinkLatency::WindowSeconds + 0.1, 0.100);
  EXPECT_NEAR(sink.Floor(), 0.170, 0.001) << "a device that holds 100 ms more";
  sink.Observe(0.050, 110);
  EXPECT_NEAR(sink.Floor(), 0.050, 1e-9);
}

}  // namespace
