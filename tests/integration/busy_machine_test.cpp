// "Hear" on a machine whose processors are taken away for milliseconds at a time, several times a
// second, as a busy host does to a virtual machine: after a settling second or so the speaker
// plays the microphone in order again, with no more glitches than an idle machine's graph makes.
// Run alone: the two processors it keeps are taken from any test that runs there.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "feed_check.h"
#include "microphone_feeder.h"
#include "playback_counters.h"
#include "recorder_on_server.h"
#include "signals.h"
#include "taken_processors.h"

namespace {

using namespace std::chrono_literals;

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
  ExpectTheFeedInOrder(server, heard, fed);
}

}  // namespace
