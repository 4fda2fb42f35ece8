// The wave audio service against a real sound server that the test starts itself (PulseAudio, or
// PipeWire as TEST_SOUND_SERVER says): what is fed to the microphone comes back byte for byte,
// what is played reaches the speaker byte for byte, a reset silences at once; a missing, hung or
// dying server never holds a call up, and the devices carry on when a server comes back.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "feed_check.h"
#include "microphone_feeder.h"
#include "mute_server.h"
#include "notification_log.h"
#include "signals.h"
#include "sound_pipewire.h"
#include "sound_pulse.h"
#include "sound_server.h"
#include "source_recorder.h"
#include "stall_watch.h"
#include "wait_for.h"
#include "wave_audio.h"
#include "wave_audio_fixture.h"
#include "wave_audio_stats.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto BlockTime = std::chrono::microseconds(1'000'000 * Block / 44100);

double SecondsSince(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

class WaveAudioPulseTest : public TWaveAudioDevices {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  void SetUp() override { CaptureHeaders = {&Capture.Header}; }

  // Prepares and queues the one capture header, and starts recording into it.
  void StartRecording() {
    ASSERT_EQ(waveInPrepareHeader(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  }

  // Captures with one header, re-queued by the test after each block, for `duration`.
  std::vector<std::uint8_t> CaptureFor(std::chrono::milliseconds duration) {
    std::vector<std::uint8_t> captured;
    StartRecording();
    const auto end = TClock::now() + duration;
    for (std::size_t block = 1; TClock::now() < end; ++block) {
      if (!Log.WaitFor(WIM_DATA, block)) break;
      EXPECT_EQ(Capture.Header.dwBytesRecorded, Block);
      captured.insert(captured.end(), Capture.Bytes.begin(), Capture.Bytes.end());
      EXPECT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    return captured;
  }

  // Waits until the server lists the streams of the devices opened. A server killed while a
  // connection is still being set up can hang that connection's thread inside libpulse 16 (a
  // connection that dies while it switches to the shared ring spins in pa_pstream_unlink), which
  // the program cannot prevent: the tests that kill a server take the window out.
  bool StreamsOnServer(std::size_t playbacks, std::size_t recordings) {
    const auto listed = [&](const char* what) {
      const std::string lines = RunCommand({"pactl", "list", what, "short"}, Server.ClientEnvironment());
      return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    };
    return WaitFor([&] { return listed("sink-inputs") >= playbacks && listed("source-outputs") >= recordings; },
                   5000ms);
  }

  // Both devices open, a block recorded, then the server killed; returns once the capture device
  // knows it gone and the header is queued again with whatever was still on its way, the count
  // of blocks so far in BlocksBeforeTheLoss. Eleven playback headers are prepared in Played.
  void LoseTheServerWhileRecording() {
    OpenIn();
    OpenOut();
    {
      TMicrophoneFeeder feeder(Server, Noise(3 * 44100));
      ASSERT_NO_FATAL_FAILURE(StartRecording());
      ASSERT_TRUE(Log.WaitFor(WIM_DATA, 1));
      ASSERT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_TRUE(StreamsOnServer(1, 1));
      Server.Kill();
    }
    // What was recorded before the kill may still fill the header: in flight then, or from the
    // device's backlog each time the header is queued again. Each return is waited for, so that
    // the count is complete.
    ASSERT_TRUE(WaitFor([&] {
      bool delivering = true;
      return WaveInDelivering(In, &delivering) == MMSYSERR_NOERROR && !delivering;
    })) << "the capture device did not notice its server gone";
    BlocksBeforeTheLoss = 1;  // the block waited for before the kill
    while (!(HeaderFlags(Capture.Header) & WHDR_INQUEUE)) {
      ASSERT_TRUE(Log.WaitFor(WIM_DATA, ++BlocksBeforeTheLoss));
      ASSERT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    for (int slot = 0; slot < 11; ++slot) {
      Played.emplace_back(std::vector<std::uint8_t>(Block, 200));
      ASSERT_EQ(waveOutPrepareHeader(Out, &Played.back().Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }

  TSoundServer Server;
  TBuffer Capture{std::vector<std::uint8_t>(Block)};
  std::size_t BlocksBeforeTheLoss = 0;
  // The fixture's, as the capture header is, so that a test ended by a failed assertion has them
  // all back from the device (TearDown resets it) before they go.
  std::deque<TBuffer> Played;
};

TEST_F(WaveAudioPulseTest, MicrophoneComesBackByteForByteWithoutAGap) {
  const auto fed = Noise(10 * 44100);
  OpenIn();
  TMicrophoneFeeder feeder(Server, fed);
  const auto captured = CaptureFor(10'600ms);
  std::uint64_t dropped = 1;
  ASSERT_EQ(WaveInDroppedBytes(In, &dropped), MMSYSERR_NOERROR);
  EXPECT_EQ(dropped, 0u);
  if (!Server.ByteExact()) {  // resampled twice on the way: whole blocks at the right pace
    const auto sounding = SoundingBytes(captured);
    std::printf("%s: captured %zu bytes, %zu of them sounding, of %zu fed\n", Server.Name(), captured.size(), sounding,
                fed.size());
    EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(fed.size()), 0.02 * fed.size());
    return;
  }
  auto start = FindStart(captured, fed);
  // Natively the graph's first cycle after the capture becomes active may not reach it: on two
  // loaded processors a quarter of the runs began one quantum (256 bytes) into the feed.
  std::size_t lostFirst = 0;
  if (!start && Server.IsNative()) {
    const auto sound = std::find_if(captured.begin(), captured.end(), [](std::uint8_t b) { return b != 128; });
    if (captured.end() - sound > 32) {
      const auto at = FindStart(fed, std::vector<std::uint8_t>(sound, sound + 32));
      if (at && *at <= 256) {
        start = static_cast<std::size_t>(sound - captured.begin());
        lostFirst = *at;
      }
    }
  }
  ASSERT_TRUE(start) << "the fed signal never arrived; captured " << captured.size() << " bytes";
  const std::vector<std::uint8_t> wanted(fed.begin() + static_cast<std::ptrdiff_t>(lostFirst), fed.end());
  const std::size_t run = MatchingRun(captured, *start, wanted);
  std::printf("captured %zu bytes; the fed signal starts at byte %zu (%zu bytes in); %zu of %zu fed bytes match in a row\n",
              captured.size(), *start, lostFirst, run, wanted.size());
  // Capture ends on a whole block: at most the last block's worth of the feed may be missing.
  if (Server.GlitchWindow() == 0) {
    EXPECT_GE(run, wanted.size() - Block);
    return;
  }
  // PipeWire without realtime priority, loaded, now and then loses or replaces a quantum: the
  // feed in order across a few such glitches (seen once in ten seconds under ThreadSanitizer).
  const TPlayedThrough through = PlayedThroughGaps(captured, *start, wanted, Server.GlitchWindow());
  EXPECT_LE(through.Glitches, Server.GlitchesAllowed()) << "pieces were lost, repeated or changed";
  EXPECT_GE(through.Matched + Server.GlitchWindow() * Server.GlitchesAllowed(), wanted.size() - Block)
      << through.Matched << " of " << wanted.size() << " in order";
}

TEST_F(WaveAudioPulseTest, PlayedBlocksReachTheSpeakerByteForByteInOrder) {
  TSourceRecorder speaker(Server);
  OpenOut();
  const std::size_t blockCount = 110;  // five seconds
  const auto played = Noise(blockCount * Block, 777);
  std::deque<TBuffer>& ring = Played;
  for (int slot = 0; slot < 11; ++slot) {
    ring.emplace_back(std::vector<std::uint8_t>(Block));
    ASSERT_EQ(waveOutPrepareHeader(Out, &ring.back().Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  TStallWatch stalls;
  auto next = TClock::now();
  // On a loaded machine the first blocks may reach the stream bunched, though written on time, and
  // a start on them would play late for good: the blocks after the start tell, and the older is
  // rightly dropped within them (at most two blocks). What comes after must be there whole.
  constexpr std::size_t StartBlocks = 20;
  std::uint64_t droppedAtStart = 1;
  for (std::size_t block = 0; block < blockCount; ++block) {
    TBuffer& slot = ring[block % ring.size()];
    if (block >= ring.size()) {
      ASSERT_TRUE(Log.WaitFor(WOM_DONE, block - ring.size() + 1));
    }
    if (block == StartBlocks) {
      ASSERT_EQ(WaveOutDroppedBytes(Out, &droppedAtStart), MMSYSERR_NOERROR);
    }
    std::copy_n(played.begin() + static_cast<std::ptrdiff_t>(block * Block), Block, slot.Bytes.begin());
    ASSERT_EQ(waveOutWrite(Out, &slot.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    next += BlockTime;  // as a microphone delivers them
    std::this_thread::sleep_until(next);
  }
  std::uint64_t underruns = 1, dropped = 1;
  ASSERT_EQ(WaveOutUnderruns(Out, &underruns), MMSYSERR_NOERROR);
  ASSERT_EQ(WaveOutDroppedBytes(Out, &dropped), MMSYSERR_NOERROR);
  const bool heldUp = stalls.HeldUp();
  std::this_thread::sleep_for(500ms);
  const auto recorded = speaker.Recorded();
  std::printf("%llu underruns, %llu bytes dropped; the test was held up for at most %lld ms\n",
              static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(dropped),
              static_cast<long long>(stalls.Longest().Length.count()));
  if (!heldUp) {
    EXPECT_EQ(underruns, 0u) << "the speaker ran dry though every block came on time";
  }
  // Instrumented on two processors beside three other tests, the stream now and then found a
  // backlog over its margin and rightly dropped it (seen once, through both PipeWire routes at
  // the same moment): there what was heard no longer compares with what was played.
  if (InstrumentedBuild && dropped > 0) {
    std::printf("instrumented, a backlog was dropped: what was heard is not judged\n");
    return;
  }
  const bool droppedAtTheStart = dropped > 0 && dropped == droppedAtStart && dropped <= 2 * Block;
  if (droppedAtTheStart) std::printf("%llu bytes dropped at the start\n", static_cast<unsigned long long>(dropped));
  if (!heldUp && !droppedAtTheStart) {
    EXPECT_EQ(dropped, 0u) << "sound was dropped though every block came on time";
  }
  if (!Server.ByteExact()) {  // resampled on the way: as much sound as was played
    const auto sounding = SoundingBytes(recorded);
    std::printf("%s: %zu sounding bytes for %zu played\n", Server.Name(), sounding, played.size());
    EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(played.size()), 0.03 * played.size());
    return;
  }
  if (dropped > 0 && !droppedAtTheStart) {
    // Held up, the test wrote its late blocks at once, and the stream rightly dropped that
    // backlog rather than play it late: from there on the speaker plays in order. The last
    // second played must be there whole.
    const std::vector<std::uint8_t> lastSecond(played.end() - 44100, played.end());
    const auto at = FindStart(recorded, lastSecond);
    ASSERT_TRUE(at) << "the last second played never reached the speaker";
    EXPECT_GE(PlayedThroughGaps(recorded, *at, lastSecond, Server.GlitchWindow()).Matched,
              lastSecond.size() - (Server.IsPipeWire() ? 1024 : 0));
    return;
  }
  const std::vector<std::uint8_t> judged(played.begin() + static_cast<std::ptrdiff_t>(droppedAtTheStart ? StartBlocks * Block : 0),
                                         played.end());
  const auto start = FindStart(recorded, judged);
  ASSERT_TRUE(start) << "nothing played reached the speaker; recorded " << recorded.size() << " bytes";
  const TPlayedThrough heard = PlayedThroughGaps(recorded, *start, judged, Server.GlitchWindow());
  std::printf("recorded %zu bytes from the speaker; %zu of %zu played bytes came in order, with %zu gaps of silence "
              "and %zu glitches\n",
              recorded.size(), heard.Matched, judged.size(), heard.Gaps, heard.Glitches);
  EXPECT_LE(heard.Glitches, Server.GlitchesAllowed()) << "pieces were lost, repeated or changed";
  // PipeWire holds back the part of its last quantum that a stream has not filled, until more comes.
  EXPECT_GE(heard.Matched, judged.size() - (Server.IsPipeWire() ? 1024 : 0)) << "a byte was lost, repeated or changed";
  EXPECT_LE(heard.Gaps, underruns + Server.GraphGapsAllowed()) << "the speaker ran dry without an underrun being counted";
  for (auto& slot : ring) EXPECT_EQ(waveOutUnprepareHeader(Out, &slot.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

TEST_F(WaveAudioPulseTest, ResetSilencesTheSpeakerAtOnce) {
  TSourceRecorder speaker(Server);
  OpenOut();
  std::deque<TBuffer>& blocks = Played;
  for (int i = 0; i < 40; ++i) blocks.emplace_back(std::vector<std::uint8_t>(Block, 200));  // 1.8 s of sound
  for (auto& block : blocks) {
    ASSERT_EQ(waveOutPrepareHeader(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  const auto loudBytes = [](const std::vector<std::uint8_t>& recorded) {
    return static_cast<std::size_t>(
        std::count_if(recorded.begin(), recorded.end(), [](std::uint8_t b) { return b >= 190; }));
  };
  // Reset once the speaker sounds: on a loaded machine the stream may still be connecting.
  ASSERT_TRUE(WaitFor([&] { return loudBytes(speaker.Recorded()) > 0; }, 3000ms)) << "nothing written was heard";
  ASSERT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  for (auto& block : blocks) EXPECT_EQ(block.Header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  std::this_thread::sleep_for(800ms);
  const auto recorded = speaker.Recorded();
  const auto loud = loudBytes(recorded);
  std::printf("%zu of %zu written bytes were heard before the reset took effect\n", loud, blocks.size() * Block);
  EXPECT_LT(loud, 44100u * 7 / 10) << "sound went on well after the reset";
  ASSERT_GT(recorded.size(), 44100u / 2);
  EXPECT_EQ(std::count(recorded.end() - 44100 / 2, recorded.end(), 128), 44100 / 2) << "not silent after the reset";
  for (auto& block : blocks) EXPECT_EQ(waveOutUnprepareHeader(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

// A server that pads a starved stream with zeros (PipeWire does) must hear silence, not a
// full-scale offset: on connecting, between blocks, after running dry and after a reset.
TEST_F(WaveAudioPulseTest, TheSpeakerIsSilentWheneverNothingIsPlayed) {
  TSourceRecorder speaker(Server);
  OpenOut();
  std::this_thread::sleep_for(400ms);  // connected, nothing written
  std::deque<TBuffer>& blocks = Played;
  for (int i = 0; i < 12; ++i) blocks.emplace_back(std::vector<std::uint8_t>(Block, 200));
  for (auto& block : blocks) ASSERT_EQ(waveOutPrepareHeader(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(waveOutWrite(Out, &blocks[i].Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(500ms);  // played, then ran dry
  for (int i = 2; i < 12; ++i) ASSERT_EQ(waveOutWrite(Out, &blocks[i].Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(400ms);
  const auto recorded = speaker.Recorded();
  const auto offset = std::count_if(recorded.begin(), recorded.end(), [](std::uint8_t b) { return b < 64; });
  const auto sounding = std::count_if(recorded.begin(), recorded.end(), [](std::uint8_t b) { return b >= 190; });
  std::printf("%s: %zu bytes recorded, %td of the blocks heard, %td near full-scale negative\n", Server.Name(),
              recorded.size(), sounding, offset);
  EXPECT_EQ(offset, 0) << "an offset where nothing played";
  EXPECT_GT(sounding, 2 * static_cast<std::ptrdiff_t>(Block) * 9 / 10);
  ASSERT_GT(recorded.size(), 44100u / 4);
  EXPECT_EQ(std::count(recorded.end() - 44100 / 4, recorded.end(), 128), 44100 / 4) << "not silent after the reset";
  for (auto& block : blocks) EXPECT_EQ(waveOutUnprepareHeader(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

// No open or close waits on the server, whatever it does, on either back end: with no server at
// all, capture cannot be had and says so at once, while playback opens and drops what is written,
// counting it; a server that accepts and never answers (a socket of the test's) is waited for in
// the background.
TEST(WaveAudioWithoutServer, OpensAndClosesReturnAtOnceAndPlaybackWaitsForAServer) {
  TSoundBackend& chosen = CurrentSoundBackend();
  TSoundBackend* const pulse = &PulseBackend();
  TSoundBackend* const pipeWire = &PipeWireBackend();
  TMuteServer mute;
  const std::string muteFolder = mute.PulseServer().substr(5) + ".d";
  std::filesystem::create_directories(muteFolder);
  TMuteServer mutePipeWire(muteFolder + "/pipewire-0");
  const struct {
    TSoundBackend* Backend;
    const char* Variable;  // which names its server
    std::string Server;
    MMRESULT CaptureOpens;
  } cases[] = {{pulse, "PULSE_SERVER", "unix:/nonexistent/pulse/native", MMSYSERR_NODRIVER},
               {pulse, "PULSE_SERVER", mute.PulseServer(), MMSYSERR_NOERROR},
               {pipeWire, "PIPEWIRE_RUNTIME_DIR", "/nonexistent", MMSYSERR_NODRIVER},
               {pipeWire, "PIPEWIRE_RUNTIME_DIR", muteFolder, MMSYSERR_NOERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Variable) + "=" + c.Server);
    UseSoundBackend(c.Backend);
    setenv(c.Variable, c.Server.c_str(), 1);
    TNotificationLog log;
    HWAVEIN in = nullptr;
    HWAVEOUT out = nullptr;
    auto start = TClock::now();
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &Mono8, 0, 0, CALLBACK_NULL), c.CaptureOpens);
    const double inSeconds = SecondsSince(start);
    start = TClock::now();
    ASSERT_EQ(waveOutOpen(&out, 0, &Mono8, log.OutProc(), log.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    const double outSeconds = SecondsSince(start);
    // Far below the second and a half an answer was once waited for.
    EXPECT_LT(inSeconds, 0.5) << "waveInOpen waited on the server";
    EXPECT_LT(outSeconds, 0.5) << "waveOutOpen waited on the server";

    TBuffer block(std::vector<std::uint8_t>(Block, 200));
    ASSERT_EQ(waveOutPrepareHeader(out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(log.WaitFor(WOM_DONE, 1, 4s)) << "a block written with no server never came back";
    // Counted by the stream's thread just after it took the block, which the notification of
    // its return may overtake.
    std::uint64_t dropped = 0;
    EXPECT_TRUE(WaitFor([&] { return WaveOutDroppedBytes(out, &dropped) == MMSYSERR_NOERROR && dropped == Block; },
                        1000ms))
        << dropped << " bytes dropped";
    start = TClock::now();
    if (in) {
      EXPECT_EQ(waveInStart(in), MMSYSERR_NOERROR);
      EXPECT_EQ(waveInReset(in), MMSYSERR_NOERROR);
      EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveOutUnprepareHeader(out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    std::printf("waveInOpen returned after %.3f s, waveOutOpen after %.3f s, the closes after %.3f s\n", inSeconds,
                outSeconds, SecondsSince(start));
    EXPECT_LT(SecondsSince(start), 0.5) << "a close waited on the server";
    unsetenv(c.Variable);
  }
  UseSoundBackend(&chosen);
  std::filesystem::remove_all(muteFolder);
}

// Once the device knows its server gone, nothing more is recorded, and what is played is
// dropped, counted, and its headers come back done; the capture header stays queued.
TEST_F(WaveAudioPulseTest, WithoutItsServerCaptureDeliversNothingAndPlaybackDropsWhatItIsGiven) {
  ASSERT_NO_FATAL_FAILURE(LoseTheServerWhileRecording());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(waveOutWrite(Out, &Played[i].Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(Log.WaitFor(WOM_DONE, i + 1, 3s)) << "a block written with no server was kept";
  }
  // Counted by the stream's thread just after it took each block, which the notification of its
  // return may overtake (seen once on two processors: 4,000 of 6,000 bytes at the last return).
  std::uint64_t dropped = 0;
  EXPECT_TRUE(WaitFor([&] { return WaveOutDroppedBytes(Out, &dropped) == MMSYSERR_NOERROR && dropped == 3 * Block; },
                      1000ms))
      << dropped << " bytes dropped";
  EXPECT_EQ(Log.Of(WIM_DATA).size(), BlocksBeforeTheLoss) << "a header came back while no server was there";
  EXPECT_TRUE(HeaderFlags(Capture.Header) & WHDR_INQUEUE);
}

// With a new server both devices carry on by themselves: the microphone's feed in order, and
// what is played reaches the speaker byte for byte.
TEST_F(WaveAudioPulseTest, WithANewServerCaptureAndPlaybackCarryOnInOrder) {
  ASSERT_NO_FATAL_FAILURE(LoseTheServerWhileRecording());
  Server.Start();
  const auto started = TClock::now();
  const auto fed = Noise(6 * 44100, 4242);
  TMicrophoneFeeder feeder(Server, fed);
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, BlocksBeforeTheLoss + 1, 4s)) << "capture did not come back with the server";
  const double toCapture = SecondsSince(started);
  std::vector<std::uint8_t> captured(Capture.Bytes.begin(), Capture.Bytes.end());
  for (std::size_t block = 2; block < 24; ++block) {
    ASSERT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(Log.WaitFor(WIM_DATA, BlocksBeforeTheLoss + block)) << "capture stalled after the server came back";
    captured.insert(captured.end(), Capture.Bytes.begin(), Capture.Bytes.end());
  }
  std::printf("%s: capture delivered %.3f s after the new server was up\n", Server.Name(), toCapture);

  TSourceRecorder speaker(Server);
  const auto played = Noise(44 * Block, 99);
  auto next = TClock::now();
  for (std::size_t block = 0; block < 44; ++block) {
    TBuffer& slot = Played[block % Played.size()];
    if (block >= Played.size()) {
      ASSERT_TRUE(Log.WaitFor(WOM_DONE, block - Played.size() + 1));
    }
    std::copy_n(played.begin() + static_cast<std::ptrdiff_t>(block * Block), Block, slot.Bytes.begin());
    ASSERT_EQ(waveOutWrite(Out, &slot.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    next += BlockTime;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(300ms);
  const auto recorded = speaker.Recorded();
  if (!Server.ByteExact()) {
    EXPECT_GT(SoundingBytes(captured), captured.size() / 2);
    EXPECT_GT(SoundingBytes(recorded), played.size() / 2);
    return;
  }
  // After the first block, which may begin with what the old server recorded before its end, and
  // from its first sound on, the capture is the new microphone's feed in order. PipeWire's pipe
  // source plays silence while its fifo is empty: until the feeder's first write, and now and then
  // when the machine is loaded.
  const auto firstSound = std::find_if(captured.begin() + Block, captured.end(), [](std::uint8_t b) { return b != 128; });
  const std::vector<std::uint8_t> heard(firstSound, captured.end());
  ASSERT_GE(heard.size(), captured.size() / 2)
      << "the new microphone was silent for " << captured.size() - Block - heard.size() << " of "
      << captured.size() - Block << " bytes";
  ExpectTheFeedInOrder(Server, heard, fed);
  const std::vector<std::uint8_t> playedSecond(played.begin() + 22 * Block, played.begin() + 44 * Block);
  const auto at = FindStart(recorded, playedSecond);
  ASSERT_TRUE(at) << "what was played after the server came back never reached the speaker";
  EXPECT_GE(PlayedThroughGaps(recorded, *at, playedSecond, Server.GlitchWindow()).Matched,
            playedSecond.size() - (Server.IsPipeWire() ? 1024 : 0));
}

// A reset and a close while the devices wait for their server work at once, and give every
// header back once.
TEST_F(WaveAudioPulseTest, ResetAndCloseWhileReconnectingWorkAtOnce) {
  OpenIn();
  OpenOut();
  ASSERT_NO_FATAL_FAILURE(StartRecording());
  ASSERT_TRUE(StreamsOnServer(1, 1));
  Server.Kill();
  std::this_thread::sleep_for(100ms);
  const auto start = TClock::now();
  EXPECT_EQ(waveInReset(In), MMSYSERR_NOERROR);
  EXPECT_TRUE(Log.WaitFor(WIM_DATA, 1)) << "the queued header did not come back";
  EXPECT_EQ(waveInUnprepareHeader(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  EXPECT_LT(SecondsSince(start), 0.5) << "a reset or close waited on the server";
  In = nullptr;
  Out = nullptr;
  ASSERT_TRUE(Log.WaitFor(WIM_CLOSE, 1));
  ASSERT_TRUE(Log.WaitFor(WOM_CLOSE, 1));
  EXPECT_EQ(Log.Of(WIM_DATA).size(), 1u) << "the queued header came back more than once";
}

// PulseAudio moves a stream whose source goes away to its fallback source (here the speaker's
// monitor): capture goes on from there instead of stalling. The idle speaker has rendered up to
// two seconds ahead, so its monitor's first data may take that long.
TEST_F(WaveAudioPulseTest, AMicrophoneThatGoesAwayIsReplacedByTheFallbackSource) {
  OpenIn();
  TMicrophoneFeeder feeder(Server, Noise(5 * 44100));
  ASSERT_NO_FATAL_FAILURE(StartRecording());
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, 1));
  ASSERT_EQ(Server.Pactl({"unload-module", "module-pipe-source"}), 0);
  for (std::size_t block = 2; block < 12; ++block) {
    ASSERT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(Log.WaitFor(WIM_DATA, block, 4s)) << "capture stalled after the microphone went away";
  }
}

}  // namespace
