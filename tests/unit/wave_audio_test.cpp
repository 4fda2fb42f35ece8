// The wave audio service over the simulated sound system: flags, queue order, resets, refusals,
// the capture backlog and its bound, faults.

#include "wave_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "notification_log.h"
#include "signals.h"
#include "sound_simulated.h"
#include "wave_audio_fixture.h"
#include "wave_audio_stats.h"
#include "wave_audio_trouble.h"

namespace {

// Runs the service on a simulated sound system whose clock moves when a test calls Advance, so a
// test decides how many bytes have been heard or played. The devices, their log and the playback
// helper come from the base fixture; the simulation and the capture buffers live here, and so are
// destroyed before the base part.
class WaveAudioTest : public TWaveAudioDevices {
 protected:
  // Must come before a device is opened: without a back end an open answers MMSYSERR_NODRIVER.
  void SetUp() override { UseSoundBackend(&Sim); }
  void TearDown() override {
    // The base TearDown gets the addresses of the capture headers while Buffers still holds them.
    for (auto& buffer : Buffers) CaptureHeaders.push_back(&buffer.Header);
    TWaveAudioDevices::TearDown();
    // Comes after the devices are dealt with, and before Sim dies with the fixture, so that the
    // service keeps no pointer to a destroyed back end.
    UseSoundBackend(nullptr);
  }

  // Prepares and queues `count` capture buffers of `length` bytes.
  void QueueCapture(std::size_t count, DWORD length = Block) {
    // Replaces all earlier buffers, so call it when none of them is queued. The vector gets its
    // full size before the first header is handed over, because the service works with header
    // addresses and a reallocation would move them.
    Buffers = std::vector<TBuffer>(count, TBuffer(length));
    for (auto& buffer : Buffers) {
      ASSERT_EQ(waveInPrepareHeader(In, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(In, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }

  // The microphone plays `script`, then silence; In opened, recording into `headers` headers.
  void RecordFrom(const std::vector<std::uint8_t>& script, std::size_t headers) {
    Sim.ScriptMicrophone(script);
    OpenIn();
    QueueCapture(headers);
    // The headers are queued before the start, so the first byte of the script lands in the first
    // header rather than in the backlog.
    ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  }

  TSimulatedSoundSystem Sim;
  std::vector<TBuffer> Buffers;
};

// Programs written for the Windows wave API carry these numbers in their own code, so changing one
// would break them without an error here.
TEST(WaveAudioRecords, HaveTheirPublishedValues) {
  EXPECT_EQ(WIM_OPEN, 0x3BEu);
  EXPECT_EQ(WIM_CLOSE, 0x3BFu);
  EXPECT_EQ(WIM_DATA, 0x3C0u);
  EXPECT_EQ(WHDR_DONE, 1u);
  EXPECT_EQ(WHDR_PREPARED, 2u);
  EXPECT_EQ(WHDR_INQUEUE, 0x10u);
  EXPECT_EQ(WAVE_FORMAT_PCM, 1);
  EXPECT_EQ(WAVE_MAPPER, 0xFFFFFFFFu);
  EXPECT_EQ(CALLBACK_NULL, 0u);
  EXPECT_EQ(CALLBACK_FUNCTION, 0x30000u);
  EXPECT_EQ(WAVERR_STILLPLAYING, 33u);
  EXPECT_EQ(offsetof(WAVEHDR, lpData), 0u);
  // Order is compared instead of exact offsets because the pointer before dwBufferLength takes 4
  // bytes in a 32-bit layout and 8 in a 64-bit one, which shifts the fields after it.
  EXPECT_LT(offsetof(WAVEHDR, dwBufferLength), offsetof(WAVEHDR, dwBytesRecorded));
  EXPECT_LT(offsetof(WAVEHDR, dwBytesRecorded), offsetof(WAVEHDR, dwUser));
  EXPECT_LT(offsetof(WAVEHDR, dwUser), offsetof(WAVEHDR, dwFlags));
  EXPECT_LT(offsetof(WAVEHDR, dwFlags), offsetof(WAVEHDR, dwLoops));
  EXPECT_LT(offsetof(WAVEHDR, dwLoops), offsetof(WAVEHDR, lpNext));
  EXPECT_LT(offsetof(WAVEHDR, lpNext), offsetof(WAVEHDR, reserved));
}

// One open that must fail, tried on both the input and the output side.
struct TOpenCase {
  const char* Name;
  UINT Device;
  WAVEFORMATEX Format;
  // Whether a callback address is passed; the loop picks the one that fits the direction.
  bool WithRoutine;
  DWORD Flags;
  MMRESULT Expected;
};

TEST_F(WaveAudioTest, OpenRefusesWhatItCannotServe) {
  // Each case has a single fault, so the expected code can have no other cause. Six channels, for
  // instance, come with a matching block align of 6 and 6 * 44100 = 264600 bytes per second, which
  // leaves the channel count as the reason for the refusal.
  const TOpenCase cases[] = {
      {"device 1 does not exist", 1, Mono8, false, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
      {"not PCM", 0, {3, 1, 44100, 44100, 1, 8, 0}, false, CALLBACK_NULL, WAVERR_BADFORMAT},
      {"16-bit", 0, {WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0}, false, CALLBACK_NULL, WAVERR_BADFORMAT},
      {"block align wrong", 0, {WAVE_FORMAT_PCM, 1, 44100, 44100, 2, 8, 0}, false, CALLBACK_NULL, WAVERR_BADFORMAT},
      {"bytes per second wrong", 0, {WAVE_FORMAT_PCM, 1, 44100, 8000, 1, 8, 0}, false, CALLBACK_NULL,
       WAVERR_BADFORMAT},
      {"six channels", 0, {WAVE_FORMAT_PCM, 6, 44100, 264600, 6, 8, 0}, false, CALLBACK_NULL, WAVERR_BADFORMAT},
      {"function without routine", 0, Mono8, false, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
      {"window callbacks", 0, Mono8, true, 0x00010000, MMSYSERR_NOTSUPPORTED},
      {"unknown flag", 0, Mono8, false, 0x00800000, MMSYSERR_INVALFLAG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Null beforehand, to show that a refused open leaves the caller's handle alone.
    HWAVEIN in = nullptr;
    HWAVEOUT out = nullptr;
    const DWORD_PTR routineIn = c.WithRoutine ? Log.InProc() : 0;
    const DWORD_PTR routineOut = c.WithRoutine ? Log.OutProc() : 0;
    EXPECT_EQ(waveInOpen(&in, c.Device, &c.Format, routineIn, 0, c.Flags), c.Expected);
    EXPECT_EQ(waveOutOpen(&out, c.Device, &c.Format, routineOut, 0, c.Flags), c.Expected);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
  }
  // A refusal must not leave a stream behind in the back end.
  EXPECT_EQ(Sim.OpenStreams(), 0u);
  EXPECT_EQ(waveInOpen(nullptr, 0, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutOpen(&Out, 0, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
  // With no back end chosen there is no driver.
  UseSoundBackend(nullptr);
  HWAVEIN in = nullptr;
  // WAVE_MAPPER asks for the default device, and even that needs a back end.
  EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  EXPECT_EQ(in, nullptr);
}

TEST_F(WaveAudioTest, BadHandlesAreRefused) {
  OpenIn();
  OpenOut();
  HWAVEIN closedIn = nullptr;
  ASSERT_EQ(waveInOpen(&closedIn, 0, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(closedIn), MMSYSERR_NOERROR);
  TBuffer buffer;
  // A null handle, one already closed, a live one of the other direction and an invented address.
  // The last cannot be dereferenced, so a handle has to be recognised before it is used.
  const HWAVEIN badIns[] = {nullptr, closedIn, reinterpret_cast<HWAVEIN>(Out), reinterpret_cast<HWAVEIN>(0xDEAD)};
  for (HWAVEIN bad : badIns) {
    EXPECT_EQ(waveInPrepareHeader(bad, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInAddBuffer(bad, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStart(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInReset(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(bad), MMSYSERR_INVALHANDLE);
  }
  const HWAVEOUT badOuts[] = {nullptr, reinterpret_cast<HWAVEOUT>(closedIn), reinterpret_cast<HWAVEOUT>(0xBEEF)};
  for (HWAVEOUT bad : badOuts) {
    EXPECT_EQ(waveOutPrepareHeader(bad, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(bad, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(bad), MMSYSERR_INVALHANDLE);
  }
}

// Follows dwFlags through a header's life: 2 when prepared, 0x12 when queued, 3 when returned, and
// 1 once unprepared, since unpreparing leaves WHDR_DONE set.
TEST_F(WaveAudioTest, HeaderOperationsCheckSizeAndFlags) {
  OpenIn();
  OpenOut();
  TBuffer capture, playback;
  for (UINT wrongSize : {0u, 32u, static_cast<UINT>(sizeof(WAVEHDR) + 1)}) {
    if (wrongSize == sizeof(WAVEHDR)) continue;  // 32 is right only in the 32-bit layout
    EXPECT_EQ(waveInPrepareHeader(In, &capture.Header, wrongSize), MMSYSERR_INVALPARAM);
    // This header is unprepared as well, so the expected code also fixes the order of the checks:
    // size first, then flags.
    EXPECT_EQ(waveOutWrite(Out, &playback.Header, wrongSize), MMSYSERR_INVALPARAM);
  }
  EXPECT_EQ(waveInAddBuffer(In, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInAddBuffer(In, &capture.Header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutWrite(Out, &playback.Header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);

  ASSERT_EQ(waveInPrepareHeader(In, &capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(capture.Header.dwFlags, WHDR_PREPARED);
  ASSERT_EQ(waveInAddBuffer(In, &capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(capture.Header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  // A queued header belongs to the service: it can be neither queued again nor unprepared, and it
  // keeps the device from closing until a reset returns it.
  EXPECT_EQ(waveInAddBuffer(In, &capture.Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInUnprepareHeader(In, &capture.Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(In), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInReset(In), MMSYSERR_NOERROR);
  EXPECT_EQ(capture.Header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(waveInUnprepareHeader(In, &capture.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(capture.Header.dwFlags, WHDR_DONE);

  // Playback: the sound system takes only a tenth of a second ahead, so later headers wait.
  std::vector<TBuffer> blocks(4);
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(blocks));
  EXPECT_EQ(blocks[3].Header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  // A header still waiting its turn counts as queued just like one that is being played.
  EXPECT_EQ(waveOutWrite(Out, &blocks[3].Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(Out, &blocks[3].Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(Out), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  for (auto& block : blocks) EXPECT_EQ(block.Header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  ASSERT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
  // The handle is dead after the close, so the fixture's copy is cleared.
  Out = nullptr;
}

TEST_F(WaveAudioTest, CaptureReturnsHeadersInOrderFilledFromTheMicrophone) {
  // The 500 bytes beyond three blocks find no header and must not disturb the three already
  // filled.
  const auto script = Noise(3 * Block + 500);
  ASSERT_NO_FATAL_FAILURE(RecordFrom(script, 3));
  Sim.Advance(3 * Block + 500);
  // The routine runs on another thread, so the log is read after a wait, even though Advance has
  // already returned.
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, 3));

  const auto data = Log.Of(WIM_DATA);
  ASSERT_EQ(data.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data[i].Header, &Buffers[i].Header);
    EXPECT_EQ(Buffers[i].Header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(Buffers[i].Header.dwBytesRecorded, Block);
    EXPECT_NE(data[i].Thread, std::this_thread::get_id());
    // Header i holds the script from i * Block on, so the blocks join without a gap or an overlap.
    EXPECT_TRUE(std::equal(Buffers[i].Bytes.begin(), Buffers[i].Bytes.end(), script.begin() + i * Block));
  }
  EXPECT_EQ(Log.Messages().front(), WIM_OPEN);
  ASSERT_EQ(waveInClose(In), MMSYSERR_NOERROR);
  In = nullptr;
  EXPECT_EQ(Log.Messages().back(), WIM_CLOSE);
}

TEST_F(WaveAudioTest, NothingIsRecordedBeforeStartOrAfterReset) {
  Sim.ScriptMicrophone(Noise(10 * Block));
  OpenIn();
  QueueCapture(1);
  // Three blocks pass by on an open device that has not been started; none of this may show up in
  // the header.
  Sim.Advance(3 * Block);
  EXPECT_EQ(Buffers[0].Header.dwBytesRecorded, 0u);
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  // Less than a block, so the header is still queued and partly filled when the reset comes.
  Sim.Advance(500);
  ASSERT_EQ(waveInReset(In), MMSYSERR_NOERROR);  // returns the partly filled header
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, 1));
  EXPECT_EQ(Buffers[0].Header.dwBytesRecorded, 500u);
  EXPECT_TRUE(Buffers[0].Header.dwFlags & WHDR_DONE);
  // Needs no new prepare, as WHDR_PREPARED survives the return. The reset also stopped the
  // recording, so the header now stays queued without being filled.
  ASSERT_EQ(waveInAddBuffer(In, &Buffers[0].Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  Sim.Advance(3 * Block);
  EXPECT_EQ(Log.Of(WIM_DATA).size(), 1u) << "recorded after the reset";
  // Takes the waiting header back, since a device with a queued header refuses to close.
  EXPECT_EQ(waveInReset(In), MMSYSERR_NOERROR);
}

// Now and then the client takes half a second before re-queuing its one header, as a busy
// program might: the backlog keeps what the microphone delivered meanwhile, the next headers are
// filled from it at once, and the blocks join without a gap.
TEST_F(WaveAudioTest, CaptureIsGaplessWhileTheClientKeepsUp) {
  const std::size_t blocks = 40;
  // A second more than the blocks need, so whatever stands in the backlog at the end is still
  // script and not the silence after it.
  const auto script = Noise(blocks * Block + 44100);
  ASSERT_NO_FATAL_FAILURE(RecordFrom(script, 1));
  std::vector<std::uint8_t> captured;
  for (std::size_t block = 0; block < blocks; ++block) {
    // The simulated sound system fills headers on this thread, so the flag can be watched directly.
    while (!(Buffers[0].Header.dwFlags & WHDR_DONE)) Sim.Advance(TSimulatedSoundSystem::PeriodFrames);
    // The flag says that the header is filled; the wait makes sure that its notification has run
    // too before the header is used again.
    ASSERT_TRUE(Log.WaitFor(WIM_DATA, block + 1));
    captured.insert(captured.end(), Buffers[0].Bytes.begin(), Buffers[0].Bytes.end());
    // True for blocks 5, 18 and 31. Each pause is 22050 bytes, half of what the backlog can hold,
    // so nothing has to be dropped.
    if (block % 13 == 5) Sim.Advance(22050);
    ASSERT_EQ(waveInAddBuffer(In, &Buffers[0].Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(captured.size(), blocks * Block);
  EXPECT_TRUE(std::equal(captured.begin(), captured.end(), script.begin()));
  // Starts at 1 so that the 0 below can have come from the call alone.
  std::uint64_t dropped = 1;
  ASSERT_EQ(WaveInDroppedBytes(In, &dropped), MMSYSERR_NOERROR);
  EXPECT_EQ(dropped, 0u);
}

// Of the 88200 bytes heard, the backlog keeps the last 44100. The first 44100 are counted as
// dropped, and the first header therefore begins at script[44100].
TEST_F(WaveAudioTest, PastTheBacklogBoundTheOldestAudioIsDroppedAndCounted) {
  const auto script = Noise(3 * 44100);
  Sim.ScriptMicrophone(script);
  OpenIn();
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  Sim.Advance(2 * 44100);  // two seconds with no header queued
  QueueCapture(1);
  // The clock has not moved since the header was queued, so its bytes can have come from the
  // backlog alone.
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, 1));
  std::uint64_t dropped = 0;
  ASSERT_EQ(WaveInDroppedBytes(In, &dropped), MMSYSERR_NOERROR);
  EXPECT_EQ(dropped, 44100u);  // the backlog holds the newest second
  EXPECT_TRUE(std::equal(Buffers[0].Bytes.begin(), Buffers[0].Bytes.end(), script.begin() + 44100));
}

TEST_F(WaveAudioTest, ResetReturnsEveryQueuedHeaderPartlyFilledFirst) {
  ASSERT_NO_FATAL_FAILURE(RecordFrom(Noise(Block), 3));
  // Less than one block, so the first header holds 882 bytes and the other two hold none. All
  // three still come back done, in queue order, each with its own notification.
  Sim.Advance(882);
  ASSERT_EQ(waveInReset(In), MMSYSERR_NOERROR);
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, 3));
  const auto data = Log.Of(WIM_DATA);
  const DWORD expectedBytes[] = {882, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(data[i].Header, &Buffers[i].Header);
    EXPECT_EQ(Buffers[i].Header.dwBytesRecorded, expectedBytes[i]);
    EXPECT_EQ(Buffers[i].Header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  }
  Sim.Advance(Block);  // stopped: nothing more arrives
  EXPECT_EQ(Log.Of(WIM_DATA).size(), 3u);
}

TEST_F(WaveAudioTest, PlaybackPlaysHeadersInOrderAndReturnsThemDone) {
  OpenOut();
  std::vector<TBuffer> blocks;
  std::vector<std::uint8_t> expected;
  // A different seed gives each block its own bytes, so blocks swapped or played twice would show.
  // The vector also finishes growing before any header is queued, since growth can move the
  // headers.
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    blocks.emplace_back(Noise(Block, seed));
    expected.insert(expected.end(), blocks.back().Bytes.begin(), blocks.back().Bytes.end());
  }
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(blocks));
  EXPECT_EQ(blocks[3].Header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);  // not yet with the sound system
  // The extra 441 bytes let the queue run out, so the speaker ends on 128, the silent level of
  // unsigned 8-bit sound.
  Sim.Advance(expected.size() + 441);
  ASSERT_TRUE(Log.WaitFor(WOM_DONE, 4));
  const auto done = Log.Of(WOM_DONE);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(done[i].Header, &blocks[i].Header);
    EXPECT_EQ(blocks[i].Header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  }
  const auto speaker = Sim.Speaker();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), speaker.begin()));
  EXPECT_EQ(speaker.back(), 128);
  for (auto& block : blocks) EXPECT_EQ(waveOutUnprepareHeader(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

TEST_F(WaveAudioTest, ResetSilencesPlaybackAtOnce) {
  OpenOut(CALLBACK_NULL);
  // 250 is far from the silent 128, so counting the two values tells played sound from silence.
  std::vector<TBuffer> blocks(10, TBuffer(std::vector<std::uint8_t>(Block, 250)));
  ASSERT_NO_FATAL_FAILURE(QueuePlayback(blocks));
  // Just 441 bytes of the ten blocks are heard before the reset. Everything after them must be
  // silence, including what the sound system had already taken ahead.
  Sim.Advance(441);
  ASSERT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
  for (auto& block : blocks) EXPECT_EQ(block.Header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  Sim.Advance(4410);
  const auto speaker = Sim.Speaker();
  ASSERT_EQ(speaker.size(), 441u + 4410u);
  EXPECT_EQ(std::count(speaker.begin(), speaker.begin() + 441, 250), 441);
  EXPECT_EQ(std::count(speaker.begin() + 441, speaker.end(), 128), 4410);
  std::uint64_t underruns = 1;
  ASSERT_EQ(WaveOutUnderruns(Out, &underruns), MMSYSERR_NOERROR);
  EXPECT_EQ(underruns, 0u);  // emptied on purpose is not running dry
}

// Three rounds of one block followed by a dry stretch give three underruns, however long the
// stretch. The third is counted with no write after it, so the count rises when the sound runs out
// and not when it resumes.
TEST_F(WaveAudioTest, UnderrunsAreCountedOncePerDrySpell) {
  OpenOut(CALLBACK_NULL);
  TBuffer block;
  ASSERT_EQ(waveOutPrepareHeader(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  for (int spell = 0; spell < 3; ++spell) {
    // The same header serves all three rounds: it has come back done by then and is still
    // prepared.
    ASSERT_EQ(waveOutWrite(Out, &block.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Sim.Advance(Block + 4410);
  }
  std::uint64_t underruns = 0;
  ASSERT_EQ(WaveOutUnderruns(Out, &underruns), MMSYSERR_NOERROR);
  EXPECT_EQ(underruns, 3u);
}

// As the program meets a sound server that goes and comes back: no call fails, the devices
// deliver and play nothing meanwhile, and they carry on by themselves once it is back.
TEST_F(WaveAudioTest, WhileTheServerIsLostNothingIsDeliveredOrPlayedAndThenBothCarryOn) {
  Sim.ScriptMicrophone(Noise(20 * Block));
  OpenIn();
  OpenOut();
  QueueCapture(2);
  ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
  // Returns the first header and leaves the second one partly filled when the server goes.
  Sim.Advance(Block + 100);
  ASSERT_TRUE(Log.WaitFor(WIM_DATA, 1));
  Sim.LoseServer();
  EXPECT_EQ(CurrentSoundTrouble(), TSoundTrouble::ServerLost);
  Sim.Advance(5 * Block);
  EXPECT_EQ(Log.Of(WIM_DATA).size(), 1u);
  bool delivering = true;
  EXPECT_EQ(WaveInDelivering(In, &delivering), MMSYSERR_NOERROR);
  EXPECT_FALSE(delivering);
  // Queuing during the outage succeeds; the header simply waits for the server.
  EXPECT_EQ(waveInAddBuffer(In, &Buffers[0].Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  TBuffer playback;
  ASSERT_EQ(waveOutPrepareHeader(Out, &playback.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // Marks where the outage's sound begins, so that the check below covers this part alone.
  const std::size_t heardBefore = Sim.Speaker().size();
  EXPECT_EQ(waveOutWrite(Out, &playback.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // No Advance comes between the write and this wait: without a server the header is returned
  // without being played, and its bytes are counted as dropped.
  ASSERT_TRUE(Log.WaitFor(WOM_DONE, 1)) << "what is written without a server comes back done";
  std::uint64_t dropped = 0;
  EXPECT_EQ(WaveOutDroppedBytes(Out, &dropped), MMSYSERR_NOERROR);
  EXPECT_EQ(dropped, Block);
  Sim.Advance(Block);
  const auto heard = Sim.Speaker();
  EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(heardBefore), heard.end(),
                          [](std::uint8_t b) { return b == 128; }));
  // Devices already open outlive the outage, but a new one cannot be opened during it.
  HWAVEIN another = nullptr;
  EXPECT_EQ(waveInOpen(&another, 0, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);

  Sim.ServerBack();
  EXPECT_EQ(CurrentSoundTrouble(), TSoundTrouble::None);
  // Enough to complete the second header, which has been queued since before the loss.
  Sim.Advance(2 * Block);
  EXPECT_TRUE(Log.WaitFor(WIM_DATA, 2)) << "capture did not carry on";
  ASSERT_EQ(waveOutWrite(Out, &playback.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  Sim.Advance(2 * Block);
  ASSERT_TRUE(Log.WaitFor(WOM_DONE, 2));
  EXPECT_EQ(waveInOpen(&another, 0, &Mono8, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(another), MMSYSERR_NOERROR);
  // Returns what is still queued, so that the device can be closed.
  EXPECT_EQ(waveInReset(In), MMSYSERR_NOERROR);
}

HWAVEIN ClosingFromInside = nullptr;
// Written on the notification thread and read after the outer close, which waits for that thread's
// routine. It starts as a success, so a routine that never ran would fail the test.
MMRESULT CloseResultInside = MMSYSERR_NOERROR;
void CloseInsideNotification(HWAVEIN device, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (message == WIM_OPEN) return;
  // A close waits for running notifications to finish, and this one cannot finish before the close
  // returns. The service has to refuse it with MMSYSERR_HANDLEBUSY instead of waiting.
  if (message == WIM_DATA) CloseResultInside = waveInClose(device);
}

TEST_F(WaveAudioTest, ClosingFromTheNotificationThreadIsRefusedNotDeadlocked) {
  Sim.ScriptMicrophone(Noise(Block));
  ASSERT_EQ(waveInOpen(&ClosingFromInside, 0, &Mono8, reinterpret_cast<DWORD_PTR>(&CloseInsideNotification), 0,
                       CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  TBuffer buffer;
  ASSERT_EQ(waveInPrepareHeader(ClosingFromInside, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(ClosingFromInside, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(ClosingFromInside), MMSYSERR_NOERROR);
  // Fills the one header, which brings the WIM_DATA that makes the routine try its close.
  Sim.Advance(Block);
  EXPECT_EQ(waveInClose(ClosingFromInside), MMSYSERR_NOERROR);  // waits for the notification to finish
  EXPECT_EQ(CloseResultInside, MMSYSERR_HANDLEBUSY);
}

// Runs `call` on a thread of its own and waits five seconds at most, far more than any call
// takes. A call still running then is deadlocked, and the process cannot go on past it.
template <typename TCall>
void MustReturn(const char* what, TCall call) {
  // The future of a packaged_task does not block when destroyed, unlike one from std::async, so a
  // timeout can really be acted on.
  std::packaged_task<void()> task(call);
  auto returned = task.get_future();
  std::thread caller(std::move(task));
  if (returned.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    std::fprintf(stderr, "%s never returned: deadlocked\n", what);
    // Leaves without running destructors: joining the stuck thread would hang as well, and
    // destroying it unjoined would call std::terminate.
    std::_Exit(1);
  }
  caller.join();
}

// A routine that keeps its header queued: every header that comes back is added again, and once
// more when the device closes, as a client that re-queues after a reset does.
struct TRequeuer {
  static void Routine(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    // The open passed the object's address as instance data, which is how a static function
    // reaches it.
    auto* requeuer = reinterpret_cast<TRequeuer*>(instance);
    if (message == WIM_DATA) waveInAddBuffer(device, reinterpret_cast<WAVEHDR*>(param1), sizeof(WAVEHDR));
    // At WIM_CLOSE the device accepts no more headers, but the calls must still return: the add is
    // refused and the reset succeeds with nothing to give back.
    if (message == WIM_CLOSE) {
      requeuer->AddWhileClosing = waveInAddBuffer(device, requeuer->Header, sizeof(WAVEHDR));
      requeuer->ResetWhileClosing = waveInReset(device);
    }
  }
  WAVEHDR* Header = nullptr;
  // Both results start at a value the test does not expect, so a WIM_CLOSE that never arrived
  // would be noticed.
  MMRESULT AddWhileClosing = MMSYSERR_ERROR;
  MMRESULT ResetWhileClosing = MMSYSERR_ERROR;
};

TEST_F(WaveAudioTest, ARoutineThatCallsTheServiceOnItsDeviceDoesNotDeadlockTheClose) {
  Sim.ScriptMicrophone(Noise(20 * Block));
  TRequeuer requeuer;
  HWAVEIN device = nullptr;
  ASSERT_EQ(waveInOpen(&device, 0, &Mono8, reinterpret_cast<DWORD_PTR>(&TRequeuer::Routine),
                       reinterpret_cast<DWORD_PTR>(&requeuer), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  TBuffer buffer;
  // Set before recording starts, because the routine reads it on the notification thread.
  requeuer.Header = &buffer.Header;
  ASSERT_EQ(waveInPrepareHeader(device, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(device, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  Sim.Advance(3 * Block);
  MMRESULT closed = MMSYSERR_ERROR;
  // A reset returns the header, the routine queues it again at once, and the next close may then
  // find it queued and answer WAVERR_STILLPLAYING. The loop goes on until a close falls between
  // the return and the re-queue.
  MustReturn("a close while the routine re-queues", [&] {
    // The routine may have queued the header again before the close looked: get it back and retry.
    for (int attempt = 0; attempt < 1000 && (closed = waveInClose(device)) == WAVERR_STILLPLAYING; ++attempt)
      waveInReset(device);
  });
  EXPECT_EQ(closed, MMSYSERR_NOERROR);
  EXPECT_EQ(requeuer.AddWhileClosing, MMSYSERR_NODRIVER) << "a header was queued on a closing device";
  EXPECT_EQ(requeuer.ResetWhileClosing, MMSYSERR_NOERROR);
  EXPECT_EQ(buffer.Header.dwFlags & WHDR_INQUEUE, 0u);
  // The handle is unknown to the service after the successful close.
  EXPECT_EQ(waveInClose(device), MMSYSERR_INVALHANDLE);
}

// The sound system's thread and the client's thread at once, as in the program: one header,
// handed back and re-queued across threads, thousands of times.
TEST_F(WaveAudioTest, CaptureAcrossThreadsLosesNothing) {
  const std::size_t blocks = 200;
  const auto script = Noise(blocks * Block + 44100);
  ASSERT_NO_FATAL_FAILURE(RecordFrom(script, 1));
  std::atomic<bool> stop{false};
  // Blocks the client has copied; the other thread paces itself by it, hence atomic.
  std::atomic<std::size_t> taken{0};
  // Runs as fast as it can while staying within half a second of what the client has taken: the
  // client keeps up, however the two threads are scheduled.
  std::thread soundSystem([&] {
    while (!stop) {
      // With nothing taken yet the clock stops soon after 22050, and each block taken lets it go
      // one block further. The backlog thus stays below its one-second bound even if the client's
      // thread is held up.
      if (Sim.Clock() < taken * Block + 22050) Sim.Advance(TSimulatedSoundSystem::PeriodFrames);
      else std::this_thread::yield();
    }
  });
  std::vector<std::uint8_t> captured;
  for (std::size_t block = 0; block < blocks && !HasFailure(); ++block) {
    ASSERT_TRUE(Log.WaitFor(WIM_DATA, block + 1));
    captured.insert(captured.end(), Buffers[0].Bytes.begin(), Buffers[0].Bytes.end());
    // Counted after the copy, so the pace follows what the client really has.
    ++taken;
    EXPECT_EQ(waveInAddBuffer(In, &Buffers[0].Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  stop = true;
  // Ends all use of the simulation by the other thread before the results are checked and the
  // fixture is taken down.
  soundSystem.join();
  std::uint64_t dropped = 0;
  WaveInDroppedBytes(In, &dropped);
  // Checked before the bytes, because one dropped byte would shift all that follow and hide the
  // cause.
  ASSERT_EQ(dropped, 0u);
  EXPECT_TRUE(std::equal(captured.begin(), captured.end(), script.begin()));
}

}  // namespace
