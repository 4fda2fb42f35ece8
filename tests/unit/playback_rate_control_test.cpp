#include "playback_rate_control.h"

#include <gtest/gtest.h>

namespace {

std::uint32_t AfterOneDecision(TPlaybackRateControl& control, double buffered) {
  std::uint32_t rate = 0;
  for (int i = 0; i < TPlaybackRateControl::ReadingsPerDecision; ++i) rate = control.Observe(buffered);
  return rate;
}

TEST(PlaybackRateControl, PlaysFasterWhenTooMuchIsBufferedAndSlowerWhenTooLittle) {
  struct TCase {
    double Buffered;
    std::uint32_t Rate;
  } cases[] = {
      {0.025, 44100},                    // on target
      {0.029, 44100 + 44},               // 4 ms over, worked off over 4 s: +0.1 %
      {0.021, 44100 - 44},
      {0.300, 44100 + 220},              // far over: the largest nudge, 0.5 %
      {0.000, 44100 - 220 + 0},          // far under is clamped too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Buffered);
    TPlaybackRateControl control(44100, 0.025);
    EXPECT_NEAR(AfterOneDecision(control, c.Buffered), c.Rate, 1);
  }
}

TEST(PlaybackRateControl, DecidesOnTheLowestReadingOfEachRound) {
  TPlaybackRateControl control(44100, 0.025);
  for (int i = 0; i < TPlaybackRateControl::ReadingsPerDecision - 1; ++i)
    EXPECT_EQ(control.Observe(i == 5 ? 0.025 : 0.070), 44100u) << "no decision before the round ends";
  EXPECT_EQ(control.Observe(0.070), 44100u);  // the low point was on target: the peaks do not count
}

TEST(PlaybackRateControl, RestartForgetsTheRound) {
  TPlaybackRateControl control(44100, 0.025);
  for (int i = 0; i < 10; ++i) control.Observe(0.0);
  control.Restart();
  EXPECT_EQ(AfterOneDecision(control, 0.025), 44100u);
}

}  // namespace
