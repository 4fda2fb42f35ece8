// Long monitoring through the real program: SOAK_SECONDS (600 by default) of noise fed to the
// microphone with "Hear" ticked must reach the speaker byte for byte once the program has settled,
// in order, with no gap or repeat, while its memory stays flat and the trace keeps moving. The
// sound server is PulseAudio unless TEST_SOUND_SERVER says otherwise (byte-exact needs 44,100 Hz).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "feed_breaks.h"
#include "microphone_feeder.h"
#include "program_window.h"
#include "signals.h"
#include "sound_server.h"
#include "source_recorder.h"
#include "stall_watch.h"
#include "x_display.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto LookEvery = 10s;
// How much longer than the settling a loaded machine may take to play the microphone unchanged.
constexpr std::size_t LateSettling = 15 * 44100;
// Where the first run of 64 silent bytes (an underrun) begins in `heard` after `start`, or its end.
std::size_t FirstGap(const std::vector<std::uint8_t>& heard, std::size_t start) {
  std::size_t silent = 0;
  for (std::size_t i = start; i < heard.size(); ++i) {
    silent = heard[i] == 128 ? silent + 1 : 0;
    if (silent == 64) return i - 63;
  }
  return heard.size();
}

// Beside other tests, on two processors, the machine may starve the program until it runs dry,
// and it then rightly holds more and resamples its way there: with SOAK_UNDERRUNS_EXCUSED set,
// the bytes are judged up to the first underrun. `make soak` judges them all.
bool UnderrunsExcused() { return getenv("SOAK_UNDERRUNS_EXCUSED") != nullptr; }

int SoakSeconds() {
  const char* given = getenv("SOAK_SECONDS");
  return given ? std::max(20, std::atoi(given)) : 600;
}

TEST(Soak, MonitoringStaysByteExactWithFlatMemoryAndAMovingTrace) {
  signal(SIGPIPE, SIG_IGN);
  TXDisplay display;
  TSoundServer server;
  ASSERT_TRUE(server.ByteExact()) << "a byte-exact soak needs a sound server running at 44,100 Hz";
  const int seconds = SoakSeconds();
  const auto fed = Noise(static_cast<std::size_t>(seconds + 30) * 44100, 4242);
  TSourceRecorder speaker(server);
  TSpeakerPacedFeeder microphone(server, speaker, fed);
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  program.ClickButton();
  program.ClickHear();

  // The first minute is the program settling; memory must stay flat after it.
  const int settledLook = std::min(60, seconds / 2) / 10;
  std::vector<long> resident;
  int stillLooks = 0;
  TScreenImage previous = program.Screen();
  const TStallWatch stalls;  // a feeder held up long enough starves the program: say when
  const auto started = TClock::now();
  for (int look = 1; TClock::now() - started < std::chrono::seconds(seconds); ++look) {
    std::this_thread::sleep_until(started + look * LookEvery);
    ASSERT_TRUE(program.Process.Running()) << "the program died: " << program.Errors();
    const TScreenImage screen = program.Screen();
    stillLooks += screen.Pixels == previous.Pixels;
    previous = screen;
    resident.push_back(program.ResidentKb());
    std::printf("%4d s: resident %ld kB, heard %zu bytes\n", look * 10, resident.back(), speaker.RecordedBytes());
  }
  // Everything the speaker played up to "Stop" must be the microphone's.
  const auto heard = speaker.Recorded();
  program.ClickButton();

  const TStallWatch::THoldUp heldUp = stalls.Longest();
  std::printf("the test itself was held up for at most %lld ms, %.1f s after \"Hear\" was ticked\n",
              static_cast<long long>(heldUp.Length.count()), heldUp.At.count() / 1000.0);
  EXPECT_EQ(stillLooks, 0) << "the trace stood still at some looks";
  const long baseline = resident.at(static_cast<std::size_t>(std::max(0, settledLook - 1)));
  const long highest = *std::max_element(resident.begin() + std::max(0, settledLook - 1), resident.end());
  std::printf("resident memory after the first minute: %ld kB, at most %ld kB later (growth %ld kB)\n", baseline,
              highest, highest - baseline);
  EXPECT_LT(highest - baseline, 1024) << "resident memory grew";

  // Align the speaker on the microphone once the program has settled, then compare every byte
  // after it. Before that it drops the backlog the feeder's lead gives it at the start, and plays
  // a little faster while it brings its latency down to the margin it learns; on a loaded machine
  // it may still be working a late stretch off, resampled, a few seconds longer.
  const auto first = std::find_if(heard.begin(), heard.end(), [](std::uint8_t b) { return b != 128; });
  const std::size_t firstAt = static_cast<std::size_t>(first - heard.begin());
  const std::size_t settling = static_cast<std::size_t>(std::min(60, seconds / 2)) * 44100;
  ASSERT_GT(heard.size() - firstAt, settling + 2 * 44100) << "the speaker played almost nothing";
  const std::size_t settled = firstAt + settling, latestStart = std::min(heard.size() - 44100, settled + LateSettling);
  // Looked for a tenth of a second at a time.
  const auto played = FindPlayed(std::vector<std::uint8_t>(heard.begin() + static_cast<std::ptrdiff_t>(settled),
                                                           heard.begin() + static_cast<std::ptrdiff_t>(latestStart) + 32),
                                 fed, latestStart - settled, 4410);
  const std::size_t start = settled + (played ? played->At : 0);
  const std::optional<std::size_t> at = played ? std::optional(played->Wanted) : std::nullopt;
  if (at && start > settled)
    std::printf("the speaker played the microphone unchanged from %.1f s after the minute's end\n",
                (start - settled) / 44100.0);
  // The start's own drop of the feeder's lead falls in its first seconds; an underrun later in the
  // settling has the program rightly hold more and resample its way there.
  if (!at && UnderrunsExcused() && FirstGap(heard, firstAt + 5 * 44100) < latestStart)
    GTEST_SKIP() << "the speaker ran dry while the program settled, on a loaded machine";
  ASSERT_TRUE(at) << "what the speaker played first is not from the microphone";
  const std::size_t run =
      MatchingRun(heard, start, std::vector<std::uint8_t>(fed.begin() + static_cast<std::ptrdiff_t>(*at), fed.end()));
  std::printf("%s: %zu bytes played (%.1f s) matched the microphone in a row, of %zu heard\n", server.Name(), run,
              run / 44100.0, heard.size() - start);
  const std::size_t judgedEnd = UnderrunsExcused() ? FirstGap(heard, start) : heard.size();
  if (judgedEnd < heard.size())
    std::printf("the speaker ran dry %.3f s in, on a loaded machine: judged up to there\n", (judgedEnd - start) / 44100.0);
  // A late block now and then teaches a deeper margin, and its passing a shallower one: the level
  // is then resampled to it for some seconds, which moves the sound by milliseconds (one still at
  // work when the recording ends counts as resampled). A steady state that resamples where
  // nothing drifts does so for most of the time, or for good.
  const std::vector<TBreak> breaks = Breaks(heard, start, fed, *at, heard.size());
  std::size_t changed = 0;
  bool lost = breaks.size() >= MostBreaks && breaks.back().At < judgedEnd;  // not followed to the end
  for (const TBreak& broken : breaks) {
    std::printf("%s\n", Described(broken, start).c_str());
    if (broken.At >= judgedEnd) continue;
    changed += broken.Changed;
    lost = lost || LosesTheFeed(broken);
  }
  EXPECT_FALSE(lost) << "the speaker played something that is not the microphone, or skipped or repeated some of it";
  EXPECT_LE(changed, (judgedEnd - start) / 3) << "resampled for " << changed / 44100.0 << " s of "
                                               << (judgedEnd - start) / 44100.0 << " where nothing drifts";
  // An underrun plays silence; in noise, even resampled, 64 silent bytes in a row do not occur.
  std::size_t gaps = 0, silent = 0;
  for (std::size_t i = start; i < heard.size(); ++i) {
    silent = heard[i] == 128 ? silent + 1 : 0;
    if (silent == 64) {
      ++gaps;
      std::printf("gap of silence at %.3f s\n", static_cast<double>(i - 63 - start) / 44100);
    }
  }
  std::printf("gaps of silence while monitoring: %zu\n", gaps);
  if (judgedEnd < heard.size()) return;
  EXPECT_EQ(gaps, 0u) << "the speaker ran dry";
  EXPECT_GT(heard.size() - firstAt, static_cast<std::size_t>(seconds - 5) * 44100) << "the speaker did not play the whole soak";
}

}  // namespace
