// "Hear" on a machine whose processors are taken away for milliseconds at a time, several times a
// second, as a busy host does to a virtual machine: after a settling second or so the speaker
// plays the microphone in order again, nothing of it skipped or repeated but what the graph
// itself loses there.
// Run alone: the two processors it keeps are taken from any test that runs there.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "feed_breaks.h"
#include "microphone_feeder.h"
#include "playback_counters.h"
#include "recorder_on_server.h"
#include "signals.h"
#include "taken_processors.h"

namespace {

using namespace std::chrono_literals;

// A node of the graph that loses its processor for longer than a cycle loses that cycle's sound,
// whoever plays through it: a quantum cut or silenced on the way out, and on the way in one that
// Hear rightly answers by resampling its level back up for a second or two. In the three seconds
// judged: one to five such breaks here, up to nineteen with the processors taken twice as hard
// (two of these tests at once). Hear that kept the small quantum natively broke off more than
// twenty times and lost the feed.
constexpr std::size_t BusyGraphBreaks = 16;

// On two processors from before its server starts.
class RecorderOnABusyMachine : private TOnTwoProcessors, public RecorderOnServer {};

TEST_F(RecorderOnABusyMachine, HearSettlesToPlayTheMicrophoneInOrder) {
  const auto fed = Noise(9 * 44100, 3141);
  ASSERT_TRUE(StartCapture());
  std::vector<std::uint8_t> heard;
  {
    // Some 6 ms taken every 15: the small quantum's cycles (2.9 ms) are missed several times a
    // second, a quantum twice as long is still kept.
    const TTakenProcessors taken(6ms, 15ms);
    if (!taken.Taking()) {
      StopCapture();
      GTEST_SKIP() << "realtime scheduling is refused here: no processor can be taken away";
    }
    TSpeakerPacedFeeder feeder(server, speaker, fed);
    const auto started = std::chrono::steady_clock::now();
    DispatchUntil(started + 4s);
    const std::size_t settled = speaker.RecordedBytes();
    DispatchUntil(started + 7s);
    const auto recorded = speaker.Recorded();
    heard.assign(recorded.begin() + static_cast<std::ptrdiff_t>(settled), recorded.end());
  }
  const bool larger = PlaybackAsksALargerQuantum();
  StopCapture();
  if (server.IsNative()) {
    EXPECT_TRUE(larger) << "the small quantum's cycles were missed, and Hear kept asking for it";
  }
  ASSERT_GE(heard.size(), 2u * 44100) << "the speaker recorded too little";
  if (!server.ByteExact()) {  // resampled on the way: continuous sound
    EXPECT_LT(heard.size() - SoundingBytes(heard), heard.size() / 20) << "the speaker is not playing";
    return;
  }
  const auto start = FindPlayed(heard, fed, heard.size(), TSourceRecorder::ChunkBytes);
  ASSERT_TRUE(start) << "the speaker did not play the microphone";
  const std::vector<TBreak> breaks = Breaks(heard, start->At, fed, start->Wanted, heard.size());
  std::string said;
  bool lost = breaks.size() >= MostBreaks;
  for (const TBreak& broken : breaks) {
    said += "\n" + Described(broken, 0);
    lost = lost || LosesTheFeed(broken);
  }
  EXPECT_FALSE(lost) << "the speaker played something that is not the microphone, or skipped or repeated some of it"
                     << said;
  EXPECT_LE(breaks.size() + (start->At > 0), BusyGraphBreaks) << "the sound broke off too often" << said;
}

}  // namespace
