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

// A null sink renders a piece ahead whenever what it rendered has played: it holds nothing of its
// own between pieces, and the stream must hold the next one. A sound card's fragments play on.
TEST(SinkLatency, TheStreamHoldsTheNextPieceOnlyForASinkThatHoldsLessOfItsOwn) {
  struct TCase {
    const char* Sink;
    double Extra;  // held beyond the saw
    double Piece;  // of the saw
    double Taken;
  };
  const TCase cases[] = {
      {"a null sink's 5 ms pieces", 0, 0.005, 0.005},
      {"four 23 ms fragments", 0.070, 0.023, 0},
      {"a null sink's floor read some way up", 0.003, 0.002, 0.002},
      {"three 23 ms fragments held", 0.046, 0.023, 0},
      {"a fresh null sink's render a second ahead", 0, 1.0, 0},
  };
  constexpr double streamTarget = 0.085;
  for (const TCase& c : cases) {
    TSinkLatency sink;
    for (double t = 100; t < 103; t += 0.0037) sink.Observe(c.Extra + c.Piece - std::fmod(t - 100, c.Piece), t);
    EXPECT_NEAR(sink.TakenFromTheStream(streamTarget), c.Taken, 0.0005) << c.Sink;
  }
  EXPECT_EQ(TSinkLatency().TakenFromTheStream(streamTarget), 0) << "before any report";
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
