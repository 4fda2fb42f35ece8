/*
 * Checks a byte queue of capacity 10 by pushing runs of consecutive values, so that a lost,
 * repeated or reordered byte shows as a wrong number once the queue is emptied.
 */
#include "byte_fifo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<std::uint8_t> Counting(std::size_t count, std::uint8_t from = 0) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), from);
  return bytes;
}

std::vector<std::uint8_t> PopAll(TByteFifo& fifo) {
  std::vector<std::uint8_t> out(fifo.Size());
  // Trimmed to the count Pop returns, so a Pop that gives less than Size() promised fails the
  // caller's comparison.
  out.resize(fifo.Pop(out.data(), out.size()));
  return out;
}

TEST(ByteFifo, KeepsOrderAcrossTheWrap) {
  TByteFifo fifo(10);
  const auto first = Counting(7);
  EXPECT_EQ(fifo.Push(first.data(), first.size()), 0u);
  std::uint8_t out[5];
  ASSERT_EQ(fifo.Pop(out, 5), 5u);
  const auto second = Counting(6, 7);
  EXPECT_EQ(fifo.Push(second.data(), second.size()), 0u);  // wraps around the end of the store
  EXPECT_EQ(PopAll(fifo), Counting(8, 5));
  EXPECT_EQ(fifo.Size(), 0u);
}

TEST(ByteFifo, OverflowDropsTheOldestAndSaysHowMany) {
  struct TCase {
    std::size_t Held, Pushed, Dropped;
  } cases[] = {{0, 10, 0}, {4, 6, 0}, {4, 7, 1}, {10, 3, 3}, {3, 25, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Held << " held, " << c.Pushed << " pushed");
    TByteFifo fifo(10);
    const auto all = Counting(c.Held + c.Pushed);
    fifo.Push(all.data(), c.Held);
    // With 3 held and 25 pushed, 28 bytes meet room for 10: the 18 oldest go, all 3 held and the
    // first 15 of the push itself.
    EXPECT_EQ(fifo.Push(all.data() + c.Held, c.Pushed), c.Dropped);
    EXPECT_EQ(PopAll(fifo), std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(c.Dropped), all.end()));
  }
}

}  // namespace
