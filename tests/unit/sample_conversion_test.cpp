#include "sample_conversion.h"

#include <gtest/gtest.h>

TEST(SampleConversion, EveryByteSurvivesTheRoundTripAndSilenceIsZero) {
  for (int sample = 0; sample < 256; ++sample) {
    const auto byte = static_cast<std::uint8_t>(sample);
    EXPECT_EQ(NarrowSample(WidenSample(byte)), byte);
  }
  EXPECT_EQ(WidenSample(128), 0);
  EXPECT_EQ(NarrowSample(0), 128);
  EXPECT_EQ(WidenSample(0), -32768);
  EXPECT_EQ(WidenSample(255), 32512);
  // Values between the steps of 8-bit samples narrow to the step below.
  EXPECT_EQ(NarrowSample(255), 128);
  EXPECT_EQ(NarrowSample(-1), 127);
  EXPECT_EQ(NarrowSample(32767), 255);
}
