// The tests' judge of a recording against what was fed: what it steps over as a glitch and where
// it gives up, on recordings made up of the graph's usual faults.

#include "signals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the two functions that judge a recording against the sound that was fed. Each case lists
// pieces of the feed, silence or foreign sound, which are joined into a recording and then judged
// with this window of 1024 bytes. One function follows the feed from a known start and counts the
// faults it steps over; the other finds where the feed begins. Foreign sound shorter than the
// window is passed over, while longer foreign sound ends the match.
constexpr std::size_t Window = 1024;

// A piece of a recording: `wanted` from `from` to `to`, or `count` bytes of silence or of sound
// never fed.
struct TPiece {
  enum { Fed, Silence, Foreign } Kind;
  // For Fed these are the start and the end, end excluded, in the wanted sound. For the other
  // kinds From is unused and To holds the byte count.
  std::size_t From = 0, To = 0;
};
TPiece Fed(std::size_t from, std::size_t to) { return {TPiece::Fed, from, to}; }
TPiece Silence(std::size_t count) { return {TPiece::Silence, 0, count}; }
TPiece Foreign(std::size_t count) { return {TPiece::Foreign, 0, count}; }

std::vector<std::uint8_t> Recording(const std::vector<std::uint8_t>& wanted, const std::vector<TPiece>& pieces) {
  // Made with another seed than the feeds, so it does not follow them. A Foreign piece can be at
  // most these 4096 bytes long.
  const auto foreign = Noise(4096, 777);
  std::vector<std::uint8_t> recording;
  for (const auto& piece : pieces) {
    switch (piece.Kind) {
      case TPiece::Fed:
        recording.insert(recording.end(), wanted.begin() + static_cast<std::ptrdiff_t>(piece.From),
                         wanted.begin() + static_cast<std::ptrdiff_t>(piece.To));
        break;
      case TPiece::Silence: recording.insert(recording.end(), piece.To, 128); break;
      case TPiece::Foreign:
        recording.insert(recording.end(), foreign.begin(), foreign.begin() + static_cast<std::ptrdiff_t>(piece.To));
        break;
    }
  }
  return recording;
}

struct TCase {
  std::string Name;
  std::vector<TPiece> Pieces;
  // Matched is the place reached in the feed, not the number of bytes compared: with 256 bytes
  // lost the recording has 19,744, yet 20,000 is expected. Silence that delays the feed counts as
  // a gap; silence that replaces part of it counts as a glitch.
  std::size_t Matched, Glitches, Gaps;
};

TEST(PlayedThroughGaps, StepsOverWhatTheGraphLosesAndStopsAtWhatWasNeverFed) {
  const auto wanted = Noise(20000, 99);
  const std::vector<TCase> cases = {
      {"in order", {Fed(0, 20000)}, 20000, 0, 0},
      {"a run dry: silence, nothing lost", {Fed(0, 5000), Silence(300), Fed(5000, 20000)}, 20000, 0, 1},
      {"a quantum lost", {Fed(0, 5000), Fed(5256, 20000)}, 20000, 1, 0},
      {"a quantum silenced", {Fed(0, 5000), Silence(256), Fed(5256, 20000)}, 20000, 1, 0},
      {"a quantum played twice", {Fed(0, 5256), Fed(5000, 20000)}, 20000, 1, 0},
      {"a quantum lost, the next cut short to silence",
       {Fed(0, 5000), Fed(5256, 5276), Silence(236), Fed(5512, 20000)}, 20000, 1, 0},
      {"sound never fed, shorter than the window", {Fed(0, 5000), Foreign(500), Fed(5500, 20000)}, 20000, 1, 0},
      {"sound never fed, longer than the window", {Fed(0, 5000), Foreign(3000), Fed(8000, 20000)}, 5000, 0, 0},
  };
  for (const auto& c : cases) {
    const auto played = PlayedThroughGaps(Recording(wanted, c.Pieces), 0, wanted, Window);
    EXPECT_EQ(played.Matched, c.Matched) << c.Name;
    EXPECT_EQ(played.Glitches, c.Glitches) << c.Name;
    EXPECT_EQ(played.Gaps, c.Gaps) << c.Name;
  }
}

TEST(FindPlayed, FindsTheFeedAfterAPieceCutShortAtTheStart) {
  const auto fed = Noise(20000, 99);
  const auto clean = FindPlayed(Recording(fed, {Fed(3000, 9000)}), fed, Window);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->At, 0u);
  EXPECT_EQ(clean->Wanted, 3000u);

  const auto cut = FindPlayed(Recording(fed, {Fed(3000, 3020), Silence(236), Fed(3276, 9000)}), fed, Window);
  ASSERT_TRUE(cut);
  // The first 20 bytes are genuine but too short to count as the start. With the 236 of silence
  // they make 256, where the lasting match begins.
  EXPECT_EQ(cut->At, 256u);
  EXPECT_EQ(cut->Wanted, 3276u);

  // The 2000 foreign bytes outlast the window, so the feed behind them is not reached.
  EXPECT_FALSE(FindPlayed(Recording(fed, {Foreign(2000), Fed(3000, 9000)}), fed, Window));
}

}  // namespace
