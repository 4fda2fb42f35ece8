// The wave audio service against a real sound server that the test starts itself (PulseAudio, or
// PipeWire as TEST_SOUND_SERVER says): what is fed to the microphone comes back byte for byte,
// what is played reaches the speaker byte for byte, a reset silences at once, and a missing or
// dying server gives errors, never a hang.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "notification_log.h"
#include "signals.h"
#include "sound_server.h"
#include "stall_watch.h"
#include "wave_audio.h"
#include "wave_audio_stats.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr WAVEFORMATEX Mono8{WAVE_FORMAT_PCM, 1, 44100, 44100, 1, 8, 0};
constexpr DWORD Block = 2000;
constexpr auto BlockTime = std::chrono::microseconds(1'000'000 * Block / 44100);

struct TBlock {
  explicit TBlock(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {
    Header.lpData = reinterpret_cast<char*>(Bytes.data());
    Header.dwBufferLength = static_cast<DWORD>(Bytes.size());
  }
  std::vector<std::uint8_t> Bytes;
  WAVEHDR Header{};
};

double SecondsSince(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

class WaveAudioPulseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void OpenIn() {
    ASSERT_EQ(waveInOpen(&In, WAVE_MAPPER, &Mono8, Log.InProc(), Log.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
  }
  void OpenOut() {
    ASSERT_EQ(waveOutOpen(&Out, 0, &Mono8, Log.OutProc(), Log.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  }
  void TearDown() override {
    if (In) {
      waveInReset(In);
      waveInUnprepareHeader(In, &Capture.Header, sizeof(WAVEHDR));
      EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
    }
    if (Out) {
      waveOutReset(Out);
      EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
    }
  }

  // Captures with one header, re-queued by the test after each block, for `duration`.
  std::vector<std::uint8_t> CaptureFor(std::chrono::milliseconds duration) {
    std::vector<std::uint8_t> captured;
    EXPECT_EQ(waveInPrepareHeader(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInStart(In), MMSYSERR_NOERROR);
    const auto end = TClock::now() + duration;
    for (std::size_t block = 1; TClock::now() < end; ++block) {
      if (!Log.WaitFor(WIM_DATA, block)) break;
      EXPECT_EQ(Capture.Header.dwBytesRecorded, Block);
      captured.insert(captured.end(), Capture.Bytes.begin(), Capture.Bytes.end());
      EXPECT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    return captured;
  }

  TSoundServer Server;
  TNotificationLog Log;
  HWAVEIN In = nullptr;
  HWAVEOUT Out = nullptr;
  TBlock Capture{std::vector<std::uint8_t>(Block)};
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
  const auto start = FindStart(captured, fed);
  ASSERT_TRUE(start) << "the fed signal never arrived; captured " << captured.size() << " bytes";
  const std::size_t run = MatchingRun(captured, *start, fed);
  std::printf("captured %zu bytes; the fed signal starts at byte %zu; %zu of %zu fed bytes match in a row\n",
              captured.size(), *start, run, fed.size());
  // Capture ends on a whole block: at most the last block's worth of the feed may be missing.
  EXPECT_GE(run, fed.size() - Block);
}

TEST_F(WaveAudioPulseTest, PlayedBlocksReachTheSpeakerByteForByteInOrder) {
  TSourceRecorder speaker(Server);
  OpenOut();
  const std::size_t blockCount = 110;  // five seconds
  const auto played = Noise(blockCount * Block, 777);
  std::vector<TBlock> ring;
  for (int slot = 0; slot < 11; ++slot) {
    ring.emplace_back(std::vector<std::uint8_t>(Block));
    ASSERT_EQ(waveOutPrepareHeader(Out, &ring.back().Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  TStallWatch stalls;
  auto next = TClock::now();
  for (std::size_t block = 0; block < blockCount; ++block) {
    TBlock& slot = ring[block % ring.size()];
    if (block >= ring.size()) {
      ASSERT_TRUE(Log.WaitFor(WOM_DONE, block - ring.size() + 1));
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
    EXPECT_EQ(dropped, 0u) << "sound was dropped though every block came on time";
  }
  if (!Server.ByteExact()) {  // resampled on the way: as much sound as was played
    const auto sounding = SoundingBytes(recorded);
    std::printf("%s: %zu sounding bytes for %zu played\n", Server.Name(), sounding, played.size());
    EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(played.size()), 0.03 * played.size());
    return;
  }
  if (dropped > 0) {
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
  const auto start = FindStart(recorded, played);
  ASSERT_TRUE(start) << "nothing played reached the speaker; recorded " << recorded.size() << " bytes";
  const TPlayedThrough heard = PlayedThroughGaps(recorded, *start, played, Server.GlitchWindow());
  std::printf("recorded %zu bytes from the speaker; %zu of %zu played bytes came in order, with %zu gaps of silence "
              "and %zu glitches\n",
              recorded.size(), heard.Matched, played.size(), heard.Gaps, heard.Glitches);
  EXPECT_LE(heard.Glitches, Server.GlitchesAllowed()) << "pieces were lost, repeated or changed";
  // PipeWire holds back the part of its last quantum that a stream has not filled, until more comes.
  EXPECT_GE(heard.Matched, played.size() - (Server.IsPipeWire() ? 1024 : 0)) << "a byte was lost, repeated or changed";
  EXPECT_LE(heard.Gaps, underruns + Server.GraphGapsAllowed()) << "the speaker ran dry without an underrun being counted";
  for (auto& slot : ring) EXPECT_EQ(waveOutUnprepareHeader(Out, &slot.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

TEST_F(WaveAudioPulseTest, ResetSilencesTheSpeakerAtOnce) {
  TSourceRecorder speaker(Server);
  OpenOut();
  std::vector<TBlock> blocks;
  for (int i = 0; i < 40; ++i) blocks.emplace_back(std::vector<std::uint8_t>(Block, 200));  // 1.8 s of sound
  for (auto& block : blocks) {
    ASSERT_EQ(waveOutPrepareHeader(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  for (auto& block : blocks) EXPECT_EQ(block.Header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  std::this_thread::sleep_for(800ms);
  const auto recorded = speaker.Recorded();
  const auto loud = static_cast<std::size_t>(
      std::count_if(recorded.begin(), recorded.end(), [](std::uint8_t b) { return b >= 190; }));
  std::printf("%zu of %zu written bytes were heard before the reset took effect\n", loud, blocks.size() * Block);
  EXPECT_GT(loud, 0u);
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
  std::vector<TBlock> blocks;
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

// A socket that accepts and never answers: a hung server.
class TMuteServer {
 public:
  TMuteServer() {
    Path = "/tmp/mrec-mute-" + std::to_string(getpid());
    unlink(Path.c_str());
    Fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    Path.copy(address.sun_path, sizeof address.sun_path - 1);
    bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(Fd, 8);
  }
  ~TMuteServer() {
    close(Fd);
    unlink(Path.c_str());
  }
  std::string Path;
  int Fd = -1;
};

TEST(WaveAudioWithoutServer, OpenFailsWithAnErrorCodeInsteadOfHanging) {
  TMuteServer mute;
  const std::string servers[] = {"unix:/nonexistent/pulse/native", "unix:" + mute.Path};
  for (const auto& server : servers) {
    SCOPED_TRACE(server);
    setenv("PULSE_SERVER", server.c_str(), 1);
    HWAVEIN in = nullptr;
    HWAVEOUT out = nullptr;
    const auto start = TClock::now();
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    const double inSeconds = SecondsSince(start);
    EXPECT_EQ(waveOutOpen(&out, 0, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    const double outSeconds = SecondsSince(start) - inSeconds;
    std::printf("%s: waveInOpen failed after %.3f s, waveOutOpen after %.3f s\n", server.c_str(), inSeconds,
                outSeconds);
    EXPECT_LT(inSeconds, 5.0) << "hung";
    EXPECT_LT(outSeconds, 5.0) << "hung";
  }
  unsetenv("PULSE_SERVER");
}

// Polls `call` until it fails, for up to three seconds.
template <typename TCall>
MMRESULT FirstFailure(TCall call) {
  const auto end = TClock::now() + 3s;
  MMRESULT result = MMSYSERR_NOERROR;
  while ((result = call()) == MMSYSERR_NOERROR && TClock::now() < end) std::this_thread::sleep_for(10ms);
  return result;
}

TEST_F(WaveAudioPulseTest, AServerThatDiesLeavesErrorsNotCrashesAndAnewServerWorks) {
  OpenIn();
  OpenOut();
  TMicrophoneFeeder feeder(Server, Noise(5 * 44100));
  ASSERT_EQ(waveInPrepareHeader(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, 1));

  Server.Kill();
  const auto died = TClock::now();
  EXPECT_NE(FirstFailure([&] { return waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)); }), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInStart(In), MMSYSERR_NODRIVER);
  TBlock playback(std::vector<std::uint8_t>(Block, 128));
  ASSERT_EQ(waveOutPrepareHeader(Out, &playback.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(FirstFailure([&] {
              MMRESULT result = waveOutWrite(Out, &playback.Header, sizeof(WAVEHDR));
              waveOutReset(Out);
              return result;
            }),
            MMSYSERR_NODRIVER);
  std::printf("calls failed %.3f s after the server died\n", SecondsSince(died));
  EXPECT_EQ(waveOutUnprepareHeader(Out, &playback.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInReset(In), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  In = nullptr;
  Out = nullptr;

  HWAVEIN again = nullptr;
  EXPECT_EQ(waveInOpen(&again, WAVE_MAPPER, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  Server.Start();
  EXPECT_EQ(waveInOpen(&again, WAVE_MAPPER, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(again), MMSYSERR_NOERROR);
}

// PulseAudio moves a stream whose source goes away to its fallback source (here the speaker's
// monitor): capture goes on from there instead of stalling. The idle speaker has rendered up to
// two seconds ahead, so its monitor's first data may take that long.
TEST_F(WaveAudioPulseTest, AMicrophoneThatGoesAwayIsReplacedByTheFallbackSource) {
  OpenIn();
  TMicrophoneFeeder feeder(Server, Noise(5 * 44100));
  ASSERT_EQ(waveInPrepareHeader(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, 1));
  ASSERT_EQ(Server.Pactl({"unload-module", "module-pipe-source"}), 0);
  for (std::size_t block = 2; block < 12; ++block) {
    ASSERT_EQ(waveInAddBuffer(In, &Capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(Log.WaitFor(WIM_DATA, block, 4s)) << "capture stalled after the microphone went away";
  }
}

}  // namespace
