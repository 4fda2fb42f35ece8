#include "capture_timing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr unsigned Rate = 44100;
constexpr std::size_t BlockFrames = 2000;

// Blocks of 2,000 samples for `seconds` from `from`, each coming whole with the 10 ms fragment
// (441 samples) that holds its last sample, `extra` later still for the block `late`.
void CaptureOnFragments(TCaptureTiming& timing, double from, double seconds, int late = -1, double extra = 0) {
  for (int block = 0; block * BlockFrames < seconds * Rate; ++block) {
    const double end = static_cast<double>((block + 1) * BlockFrames);
    const double fragmentEnd = std::ceil(end / 441) * 441 / Rate;
    timing.BlockDone(BlockFrames, Rate, from + fragmentEnd + (block == late ? extra : 0));
  }
}

TEST(CaptureTiming, TellsHowLateBlocksComeOnceTheyHaveComeForLongEnough) {
  TCaptureTiming timing;
  CaptureOnFragments(timing, 100, 1.0);
  EXPECT_FALSE(timing.Lateness()) << "a second of blocks does not tell";
  timing.Reset();
  CaptureOnFragments(timing, 200, 3.0);
  ASSERT_TRUE(timing.Lateness());
  // A block waits up to a whole fragment, half of one on average.
  EXPECT_GT(*timing.Lateness(), 0.004);
  EXPECT_LT(*timing.Lateness(), 0.0055);

  timing.Reset();
  EXPECT_FALSE(timing.Lateness()) << "a new capture's blocks are not yet known";
  CaptureOnFragments(timing, 300, 3.0, 30, 0.030);
  ASSERT_TRUE(timing.Lateness());
  EXPECT_GT(*timing.Lateness(), 0.025) << "a block held up 30 ms counts as that much later than the rest";
}

TEST(CaptureTiming, ForgetsWhatCameLongAgo) {
  TCaptureTiming timing;
  CaptureOnFragments(timing, 100, 10.0, 10, 0.030);  // held up at 0.5 s
  ASSERT_TRUE(timing.Lateness());
  EXPECT_LT(*timing.Lateness(), 0.006);
}

}  // namespace
