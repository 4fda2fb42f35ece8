#include "ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Samples put in come out oldest first, in order, across the ring's end, less those skipped;
// what does not fit is refused, and silence is zeros.
TEST(RingBuffer, GivesBackWhatWasPutInOrderAcrossItsEndAndRefusesWhatDoesNotFit) {
  TRingBuffer<std::int16_t> ring(8);
  std::vector<std::int16_t> in(20);
  std::iota(in.begin(), in.end(), 1);
  std::vector<std::int16_t> out(20, -1);
  const struct {
    std::size_t Put, Skip, Take;
    std::size_t Kept, Skipped, Given;
    std::size_t Size;
  } steps[] = {
      {5, 0, 3, 5, 0, 3, 2},   // 1-5 in, 1-3 out
      {6, 0, 0, 6, 0, 0, 8},   // 6-11 in, across the end
      {3, 0, 0, 0, 0, 0, 8},   // full: refused
      {0, 2, 3, 0, 2, 3, 3},   // 4-5 skipped, 6-8 out
      {4, 0, 10, 4, 0, 7, 0},  // 12-15 in across the end, 9-15 out in order
      {2, 5, 0, 2, 2, 0, 0},   // 16-17 in, skipped: no more than is held
  };
  std::size_t next = 0, expected = 1;
  for (const auto& step : steps) {
    EXPECT_EQ(ring.Put(in.data() + next, step.Put), step.Kept);
    next += step.Kept;
    EXPECT_EQ(ring.Skip(step.Skip), step.Skipped);
    expected += step.Skipped;
    EXPECT_EQ(ring.Take(out.data(), step.Take), step.Given);
    for (std::size_t i = 0; i < step.Given; ++i) EXPECT_EQ(out[i], static_cast<std::int16_t>(expected++));
    EXPECT_EQ(ring.Size(), step.Size);
  }
  ring.Put(nullptr, 3);
  ring.Clear();
  EXPECT_EQ(ring.Size(), 0u);
  ring.Put(nullptr, 2);
  EXPECT_EQ(ring.Take(out.data(), 5), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

}  // namespace
