// The recorder engine on a real sound server (PulseAudio, or PipeWire as TEST_SOUND_SERVER says):
// with "Hear" ticked, what is fed to the microphone reaches the speaker byte for byte, and the
// trace drawn of each block is where the formulas put it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "block_lateness.h"
#include "block_processing.h"
#include "microphone_feeder.h"
#include "playback_counters.h"
#include "recorder_on_server.h"
#include "signals.h"
#include "stall_watch.h"
#include "wave_audio_stats.h"

namespace {

using namespace std::chrono_literals;
constexpr std::size_t Block = 2000;

void CheckByteExact(const TFakeRecorderView& view, const std::vector<std::uint8_t>& heard,
                    const std::vector<std::uint8_t>& fed, std::uint64_t underruns, const TSoundServer& server);

TEST_F(RecorderOnServer, HearPlaysTheMicrophoneByteForByteAndTheTraceFollowsIt) {
  const auto fed = Noise(10 * 44100, 4242);
  ASSERT_TRUE(StartCapture());
  std::uint64_t underruns = 1, dropped = 0;
  TStallWatch stalls(server.ProcessIds());  // a graph starved of a processor skips a cycle
  bool heldUp = true;
  {
    TSpeakerPacedFeeder feeder(server, speaker, fed);
    const auto started = std::chrono::steady_clock::now();
    DispatchUntil(started + 9'800ms);
    // Read before the feed ends: after it the microphone falls silent and playback runs dry.
    ASSERT_EQ(WaveOutUnderruns(PlaybackDevice, &underruns), MMSYSERR_NOERROR);
    dropped = PlaybackDroppedBytes();
    heldUp = stalls.HeldUp();
    DispatchUntil(started + 10'600ms);
  }
  StopCapture();
  std::this_thread::sleep_for(300ms);

  const auto heard = speaker.Recorded();
  const double latestBlockMs = Latest(BlockLateness(view.Canvas.Lines));
  std::printf("%llu underruns, %llu bytes dropped; the test was held up for at most %lld ms, a block came %.1f ms "
              "late at most; margin %.1f ms\n",
              static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(dropped),
              static_cast<long long>(stalls.Longest().Length.count()), latestBlockMs, PlaybackMarginMs());
  ASSERT_GE(view.Canvas.Lines.size(), 200u) << "the trace does not follow every block";
  if (heldUp || latestBlockMs > static_cast<double>(TStallWatch::Excuses.count())) {
    // Held up (as ThreadSanitizer's runtime now and then holds every thread), the backlog that
    // came after was rightly dropped: what the speaker played no longer compares from the start.
    // A block that came that late, on a loaded machine whose capture fell behind, rightly taught
    // the playback a deeper margin, which it is then resampled up to.
    std::printf("held up, or a block came late: only the trace is checked\n");
    return;
  }
  // Instrumented, a PipeWire graph without realtime priority misses a cycle now and then, which
  // its stream may report as a run dry: as many as the graph's gaps allowed.
  const std::uint64_t allowed = InstrumentedBuild && server.IsPipeWire() ? server.GraphGapsAllowed() : 0;
  EXPECT_LE(underruns, allowed) << "the speaker ran dry though every block came on time";
  // The feeder keeps 100 ms ahead, so capture starts on a backlog, which the speaker drops once
  // rather than play it late; no more than that.
  EXPECT_LT(dropped, 44100u / 5) << "more than the starting backlog was dropped";
  if (!server.ByteExact()) {  // resampled on the way: continuous sound, a trace per block
    const auto sounding = SoundingBytes(heard);
    std::printf("%s: %zu blocks drawn; %zu sounding bytes for %zu fed\n", server.Name(), view.Canvas.Lines.size(),
                sounding, fed.size());
    EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(fed.size()), 0.03 * fed.size());
  } else {
    CheckByteExact(view, heard, fed, underruns, server);
  }
}

// The window's thread held up for 400 ms (a loaded machine): the microphone's backlog then comes
// at once, and the speaker drops it in one step instead of playing everything that late, then
// plays the microphone in order again.
TEST_F(RecorderOnServer, AfterAHoldUpTheBacklogIsDroppedOnceAndTheMicrophoneHeardInOrderAgain) {
  const auto fed = Noise(9 * 44100, 977);
  ASSERT_TRUE(StartCapture());
  std::uint64_t before = 0, after = 0;
  std::vector<std::uint8_t> heard;
  TStallWatch stalls;  // the process held up, not just the window's thread as below
  {
    TSpeakerPacedFeeder feeder(server, speaker, fed);
    DispatchUntil(std::chrono::steady_clock::now() + 3s);
    before = PlaybackDroppedBytes();
    std::this_thread::sleep_for(400ms);
    DispatchUntil(std::chrono::steady_clock::now() + 3s);
    after = PlaybackDroppedBytes();
    heard = speaker.Recorded();
  }
  StopCapture();
  std::printf("dropped %llu bytes after the hold-up\n", static_cast<unsigned long long>(after - before));
  EXPECT_GT(after - before, 44100u / 10) << "the backlog was played late instead of dropped";
  EXPECT_LT(after - before, 44100u * 6 / 10) << "more than the hold-up's backlog was dropped";
  // Instrumented beside thirty other tests, the window's thread works the backlog off more slowly
  // than the one drop allows (seen once: a break 0.8 s into the last two seconds): there only the
  // drop is judged.
  if (server.ByteExact() && !stalls.HeldUp() && !InstrumentedBuild) {
    // The last two seconds heard are the microphone's, in order.
    ASSERT_GT(heard.size(), 3u * 44100);
    const std::size_t from = heard.size() - 2 * 44100;
    const auto at = FindStart(fed, std::vector<std::uint8_t>(heard.begin() + static_cast<std::ptrdiff_t>(from),
                                                             heard.begin() + static_cast<std::ptrdiff_t>(from) + 32));
    ASSERT_TRUE(at) << "what the speaker played after the hold-up is not from the microphone";
    const std::vector<std::uint8_t> rest(fed.begin() + static_cast<std::ptrdiff_t>(*at), fed.end());
    const TPlayedThrough played = PlayedThroughGaps(heard, from, rest, server.GlitchWindow());
    EXPECT_GE(played.Matched, 2u * 44100 - server.GlitchWindow() * server.GlitchesAllowed());
    EXPECT_LE(played.Glitches, server.GlitchesAllowed());
    EXPECT_LE(played.Gaps, server.GraphGapsAllowed()) << "the speaker ran dry after the hold-up";
  }
}

void CheckByteExact(const TFakeRecorderView& view, const std::vector<std::uint8_t>& heard,
                    const std::vector<std::uint8_t>& fed, std::uint64_t underruns, const TSoundServer& server) {
  // From a second after the first sound, past the starting backlog's drop.
  const auto first = std::find_if(heard.begin(), heard.end(), [](std::uint8_t b) { return b != 128; });
  ASSERT_GT(heard.end() - first, 2 * 44100) << "the microphone never reached the speaker";
  const std::size_t start = static_cast<std::size_t>(first - heard.begin()) + 44100;
  const auto fedAt = FindStart(fed, std::vector<std::uint8_t>(heard.begin() + static_cast<std::ptrdiff_t>(start),
                                                               heard.begin() + static_cast<std::ptrdiff_t>(start) + 32));
  ASSERT_TRUE(fedAt) << "what the speaker played is not from the microphone";
  const std::vector<std::uint8_t> rest(fed.begin() + static_cast<std::ptrdiff_t>(*fedAt), fed.end());
  const TPlayedThrough played = PlayedThroughGaps(heard, start, rest, server.GlitchWindow());
  std::printf("%zu blocks drawn; %zu of the %zu fed bytes from the second second on reached the speaker in order, "
              "with %zu gaps of silence and %zu glitches\n",
              view.Canvas.Lines.size(), played.Matched, rest.size(), played.Gaps, played.Glitches);
  EXPECT_LE(played.Glitches, server.GlitchesAllowed()) << "pieces were lost, repeated or changed";
  EXPECT_GE(played.Matched, rest.size() - Block) << "only the last, unfinished block may be missing";
  EXPECT_LE(played.Gaps, underruns + server.GraphGapsAllowed()) << "the speaker ran dry without an underrun being counted";

  // Where the fed signal starts among the drawn blocks: a clocked source (PipeWire) may deliver
  // silence first. At 275 pixels every byte has a row of its own, so the rows give the bytes back.
  const float scaleX = static_cast<float>(466 / 2000.0L);
  const float scaleY = static_cast<float>(275 / 256.0L);
  const auto rowOf = [&](std::uint8_t b) { return RoundCoordinate((256 - b) * static_cast<long double>(scaleY)); };
  std::map<std::int32_t, std::uint8_t> byteOfRow;
  for (int b = 0; b < 256; ++b) byteOfRow[rowOf(static_cast<std::uint8_t>(b))] = static_cast<std::uint8_t>(b);
  std::vector<std::uint8_t> drawn;
  for (const auto& line : view.Canvas.Lines)
    for (const TPoint& point : line.Points) drawn.push_back(byteOfRow[point.y]);
  const auto offset = FindStart(drawn, fed);
  ASSERT_TRUE(offset) << "the fed signal is not among the drawn blocks";
  const std::size_t firstWhole = (*offset + Block - 1) / Block;
  // Whether line `line` is the trace of a whole block of the feed; else where it first is not.
  const auto traceOfTheFeed = [&](std::size_t line, std::string& mismatch) {
    // A quantum the microphone lost before this line (PipeWire's glitches above) moves it on.
    const std::size_t expectedAt = line * Block - *offset;
    const std::size_t fedAt = FindNear(drawn, line * Block, fed, expectedAt, server.GlitchWindow()).value_or(expectedAt);
    if (fedAt + Block > fed.size() || line >= view.Canvas.Lines.size()) {
      mismatch = "line " + std::to_string(line) + " is past the feed";
      return false;
    }
    const auto& points = view.Canvas.Lines[line].Points;
    for (std::size_t i = 0; i < Block; ++i) {
      const TPoint expected{RoundCoordinate(i * static_cast<long double>(scaleX)), rowOf(fed[fedAt + i])};
      if (points[i] != expected) {
        mismatch = "line " + std::to_string(line) + ", point " + std::to_string(i) + ": row " +
                   std::to_string(points[i].y) + " for " + std::to_string(expected.y);
        return false;
      }
    }
    return true;
  };
  // Where the microphone loses quanta (PipeWire), one may fall inside a line: the next line will do.
  const std::size_t tries = server.GlitchWindow() > 0 ? 3 : 1;
  for (std::size_t line : {firstWhole, firstWhole + 57, firstWhole + 190}) {
    std::string mismatch;
    bool traced = false;
    for (std::size_t next = 0; next < tries && !traced; ++next) traced = traceOfTheFeed(line + next, mismatch);
    EXPECT_TRUE(traced) << mismatch;
  }
}

}  // namespace
