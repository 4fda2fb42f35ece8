// The recorder engine on a real PulseAudio server: with "Hear" ticked, what is fed to the
// microphone reaches the speaker byte for byte, and the trace drawn of each block is where the
// formulas put it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "block_processing.h"
#include "capture_control.h"
#include "messages.h"
#include "pulse_server.h"
#include "recorder_state.h"
#include "recording_canvas.h"
#include "signals.h"
#include "wave_audio_stats.h"

namespace {

using namespace std::chrono_literals;
constexpr std::size_t Block = 2000;

TEST(RecorderOnPulse, HearPlaysTheMicrophoneByteForByteAndTheTraceFollowsIt) {
  signal(SIGPIPE, SIG_IGN);
  TPulseServer server;
  TFakeRecorderView view;
  view.Hear = true;
  RecorderView = &view;
  SetUpRecorder();
  ASSERT_NE(PlaybackDevice, nullptr);

  TSourceRecorder speaker(server);
  const auto fed = Noise(10 * 44100, 4242);
  ASSERT_TRUE(StartCapture());
  const auto dispatchUntil = [](std::chrono::steady_clock::time_point end) {
    while (std::chrono::steady_clock::now() < end) {  // as the window's thread does
      ProcessMessages();
      std::this_thread::sleep_for(1ms);
    }
  };
  std::uint64_t underruns = 1;
  {
    TMicrophoneFeeder feeder(server, fed);
    const auto started = std::chrono::steady_clock::now();
    dispatchUntil(started + 9'800ms);
    // Read before the feed ends: after it the microphone falls silent and playback runs dry.
    ASSERT_EQ(WaveOutUnderruns(PlaybackDevice, &underruns), MMSYSERR_NOERROR);
    dispatchUntil(started + 10'600ms);
  }
  StopCapture();
  std::this_thread::sleep_for(300ms);

  const auto heard = speaker.Recorded();
  const auto start = FindStart(heard, fed);
  ASSERT_TRUE(start) << "the microphone never reached the speaker";
  const std::size_t run = MatchingRun(heard, *start, fed);
  std::printf("%zu blocks drawn; %zu of %zu fed bytes reached the speaker in a row; %llu underruns\n",
              view.Canvas.Lines.size(), run, fed.size(), static_cast<unsigned long long>(underruns));
  EXPECT_GE(run, fed.size() - Block) << "only the last, unfinished block may be missing";
  EXPECT_EQ(underruns, 0u);

  // The microphone's first byte is the first byte captured, so line k draws fed block k.
  ASSERT_GE(view.Canvas.Lines.size(), 200u);
  const float scaleX = static_cast<float>(466 / 2000.0L);
  const float scaleY = static_cast<float>(275 / 256.0L);
  for (std::size_t line : {0u, 57u, 199u}) {
    const auto& points = view.Canvas.Lines[line].Points;
    for (std::size_t i = 0; i < Block; ++i) {
      const TPoint expected{RoundCoordinate(i * static_cast<long double>(scaleX)),
                            RoundCoordinate((256 - fed[line * Block + i]) * static_cast<long double>(scaleY))};
      ASSERT_EQ(points[i], expected) << "line " << line << ", point " << i;
    }
  }

  TearDownRecorder();
  ReleaseRing();
  RecorderView = nullptr;
}

}  // namespace
