// The recorder engine over the simulated sound system and a recording canvas: its state and
// set-up, the trace geometry and rounding, the monitor ring, and the start/stop handshake.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "block_processing.h"
#include "capture_control.h"
#include "dispatch.h"
#include "messages.h"
#include "recorder_state.h"
#include "recording_canvas.h"
#include "signals.h"
#include "sound_simulated.h"

namespace {

// Drives the recorder engine through its globals, with a simulated sound system as the back end
// and a fake view whose canvas keeps what is drawn. The test's thread plays the window's thread:
// moving the simulated clock on delivers microphone blocks, and dispatching messages lets block
// processing draw them and fill the monitor ring. Results are read from the canvas, the ring
// slots, the header flags and the simulated speaker. Recording carries the stop handshake: a stop
// clears it, and the next processed block sets it again as the acknowledgement. A stop therefore
// needs the clock to move while it waits, which a helper thread does.
double ThreadProcessorSeconds() {
  timespec now{};
  // Counts only the calling thread's processor time, so time spent asleep in a wait adds almost
  // nothing.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

using namespace std::chrono_literals;
// Bytes in one capture block. At one byte a sample and 44,100 samples a second, that is about 45
// ms of sound.
constexpr std::size_t Block = 2000;


// Moves the simulated clock on from a thread of its own, ten times faster than real time, as a
// sound server would while the window's thread waits in a stop.
class TRunningClock {
 public:
  explicit TRunningClock(TSimulatedSoundSystem& sim)
      : Thread([this, &sim] {
          while (!Stop) {
            sim.Advance(TSimulatedSoundSystem::PeriodFrames);
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  // The flag must be set before the join, or the thread would loop on and the join would never
  // return.
  ~TRunningClock() {
    Stop = true;
    Thread.join();
  }

 private:
  // Declared before Thread so that it is initialised before the new thread first reads it.
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

class RecorderEngineTest : public ::testing::Test {
 protected:
  // The engine's state is global and outlives each test, so the index and flag are put back here.
  // The back end is chosen before SetUpRecorder, which opens the playback device on it.
  void SetUp() override {
    UseSoundBackend(&Sim);
    RecorderView = &View;
    RingIndex = 0;
    Recording = false;
    SetUpRecorder();
  }
  // Undoes the set-up in reverse. The speaker is released from any stall a test left behind, and
  // the clock runs during the stop because a running capture ends only when another block
  // acknowledges it. The ring is released after the playback side, whose headers point into its
  // slots.
  void TearDown() override {
    Sim.StallSpeaker(false);
    {
      TRunningClock clock(Sim);
      StopCapture();
    }
    TearDownRecorder();
    ReleaseRing();
    RecorderView = nullptr;
    UseSoundBackend(nullptr);
  }

  // Lets the microphone fill one block and waits until block processing has drawn it.
  void NextBlock() {
    // Taken before the clock moves, so that the wait ends on a line drawn for the new block and
    // not on an earlier one.
    const std::size_t drawn = View.Canvas.Lines.size();
    Sim.Advance(Block);
    ASSERT_TRUE(DispatchUntil([&] { return View.Canvas.Lines.size() > drawn; }));
  }
  std::vector<std::uint8_t> Slot(int slot) { return {RingSlots[slot], RingSlots[slot] + Block}; }
  // Blocks count from zero: block 2 is bytes 4000 to 5999 of the script.
  std::vector<std::uint8_t> BlockOf(const std::vector<std::uint8_t>& script, std::size_t block) {
    return {script.begin() + static_cast<std::ptrdiff_t>(block * Block),
            script.begin() + static_cast<std::ptrdiff_t>((block + 1) * Block)};
  }
  int QueuedPlaybackHeaders() {
    int queued = 0;
    // Each comparison gives 0 or 1, so the sum is the number of headers the playback device still
    // holds.
    for (const auto& header : PlaybackHeaders) queued += (HeaderFlags(header) & WHDR_INQUEUE) != 0;
    return queued;
  }

  TSimulatedSoundSystem Sim;
  TFakeRecorderView View;
};

TEST(RoundCoordinate, TruncatesThenAddsOneWhenTheFirstDecimalIsAboveFour) {
  struct TCase {
    // Only the first decimal decides: 2.4999999 has a 4 there and stays 2, while 0.59 becomes 1.
    // Negative values just lose their fraction, so -1.6 gives -1 and -0.5 gives 0.
    long double X;
    std::int32_t Expected;
  } cases[] = {
      {0.0L, 0},         {0.4L, 0},          {0.5L, 1},          {1.45L, 1},        {2.5L, 3},
      {-0.5L, 0},        {-1.6L, -1},        {0.49999L, 0},      {0.500001L, 1},    {2.4999999L, 2},
      {3.95L, 4},        {7.0L, 7},          {-0.99L, 0},        {-2.5L, -2},       {274.999L, 275},
      {1e9L + 0.5L, 1000000001},             {0.09L, 0},         {0.59L, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundCoordinate(c.X), c.Expected) << static_cast<double>(c.X);
}

// Block processing rounds in double precision: for every coordinate it can meet (a sample or a
// point index times the scale of any area up to 4,000 pixels) that gives the long double result.
TEST(RoundCoordinate, InDoublePrecisionAgreesWithLongDoubleForEveryTraceCoordinate) {
  // Counted instead of checked one by one: there are about nine million comparisons, and a
  // systematic error would otherwise flood the output.
  long mismatches = 0;
  for (int size = 0; size <= 4000; ++size) {
    // The scale is cut to float before either product, as the engine's own scale is. The two sides
    // then differ only in the precision of the multiplication.
    const float scaleX = static_cast<float>(size / 2000.0L);
    const float scaleY = static_cast<float>(size / 256.0L);
    for (int i = 0; i < 2000; ++i) {
      mismatches += RoundCoordinate(i * static_cast<double>(scaleX)) != RoundCoordinate(i * static_cast<long double>(scaleX));
      // The vertical factor is 256 less the sample, so it never exceeds 256 and larger indexes
      // need no check.
      if (i <= 256)
        mismatches += RoundCoordinate(i * static_cast<double>(scaleY)) != RoundCoordinate(i * static_cast<long double>(scaleY));
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(RecorderEngineTest, SetUpFixesTheFormatAndBuildsTheRing) {
  EXPECT_EQ(SamplesPerBuffer, 2000);
  EXPECT_EQ(BytesPerSecond, 44100);
  EXPECT_EQ(PlaybackBufferBytes, 2000);
  EXPECT_EQ(WaveFormat.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(WaveFormat.nChannels, 1);
  EXPECT_EQ(WaveFormat.nSamplesPerSec, 44100u);
  EXPECT_EQ(WaveFormat.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(WaveFormat.nBlockAlign, 1);
  EXPECT_EQ(WaveFormat.wBitsPerSample, 8);
  EXPECT_EQ(WaveFormat.cbSize, 0);
  EXPECT_NE(PlaybackDevice, nullptr);
  for (int slot = 0; slot < RingSlotCount; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(PlaybackHeaders[slot].lpData, reinterpret_cast<char*>(RingSlots[slot]));
    EXPECT_EQ(PlaybackHeaders[slot].dwBufferLength, 2000u);
    // Compared whole, not masked: a new header is prepared but neither queued nor done.
    EXPECT_EQ(PlaybackHeaders[slot].dwFlags, WHDR_PREPARED);
    // Fresh slots are zero-filled. That is not silence, which is 128 in unsigned 8-bit sound.
    EXPECT_EQ(Slot(slot), std::vector<std::uint8_t>(Block, 0));
  }
  EXPECT_EQ(RingIndex, 0);
  EXPECT_FALSE(Recording);
}

TEST_F(RecorderEngineTest, TeardownReleasesThePlaybackSideOnly) {
  // Called by hand ahead of the fixture's own teardown, so the engine has to be set up again at
  // the end for that teardown to have something to release.
  TearDownRecorder();
  for (const auto& header : PlaybackHeaders) EXPECT_EQ(header.dwFlags & WHDR_PREPARED, 0u);
  EXPECT_EQ(PlaybackDevice, nullptr);
  EXPECT_EQ(Sim.OpenStreams(), 0u);
  EXPECT_EQ(CaptureDevice, nullptr);
  ReleaseRing();
  SetUpRecorder();  // for the fixture's own teardown
}

// Block processing on its own, with the display area at a given size.
class TraceGeometryTest : public RecorderEngineTest {
 protected:
  void SetUp() override {
    RecorderEngineTest::SetUp();
    // No capture is started in these tests, so the point array that block processing writes to is
    // supplied here, one point for each sample.
    TracePoints = new TPoint[Block];
  }
  void TearDown() override {
    delete[] TracePoints;
    TracePoints = nullptr;
    // ProcessBlock left this true as its acknowledgement. It goes back to the idle value before
    // the base class calls StopCapture.
    Recording = false;  // no capture ran
    RecorderEngineTest::TearDown();
  }
  // Runs one block of a constant sample value through block processing and leaves the result in
  // TracePoints. Only the canvas's lines are cleared beforehand; its fills pile up over calls, so
  // a caller wanting the latest fill must take the last one.
  void Process(std::uint8_t fill, std::int32_t width, std::int32_t height) {
    View.Resize(width, height);
    View.Canvas.Lines.clear();
    std::vector<char> bytes(Block, static_cast<char>(fill));
    WAVEHDR header{};
    header.lpData = bytes.data();
    header.dwBufferLength = Block;
    Recording = false;  // acknowledges instead of re-queuing: no device needed
    ProcessBlock(&header);
  }
};

TEST_F(TraceGeometryTest, SampleValuesGoUpWhenLouderAndSilenceSitsInTheMiddle) {
  // At height 275 the scale is 1.07421875: sample 128 lands at 137.5, rounded to 138, sample 255
  // at 1 and sample 0 at 275, the bottom edge. Height 256 gives a scale of exactly 1, and height 0
  // puts everything on row 0.
  for (std::int32_t height : {275, 1, 256, 1000, 0}) {
    SCOPED_TRACE(height);
    const float scaleY = static_cast<float>(height / 256.0L);
    struct TCase {
      std::uint8_t Sample;
      std::int32_t Y;
    } cases[] = {{128, RoundCoordinate(height / 2.0L)}, {255, RoundCoordinate(static_cast<long double>(scaleY))},
                 {0, height}};
    for (const auto& c : cases) {
      Process(c.Sample, 466, height);
      EXPECT_EQ(TracePoints[0].y, c.Y) << "sample " << int{c.Sample};
      EXPECT_EQ(TracePoints[1999].y, c.Y) << "sample " << int{c.Sample};
    }
  }
}

TEST_F(TraceGeometryTest, TheLastPointSitsOneColumnRightOfTheAreaUpToAThousandPixels) {
  // The last point is index 1999, so its x is the width less width/2000 before rounding. At 1000
  // that is 999.5, which rounds up to 1000; at 1017, the next width tried, it is about 1016.49 and
  // rounds down to 1016.
  for (std::int32_t width = 0; width <= 3000; width += width < 1000 ? 1 : 17) {
    Process(128, width, 275);
    ASSERT_EQ(TracePoints[0].x, 0);
    if (width <= 1000) ASSERT_EQ(TracePoints[1999].x, width) << width;
    else ASSERT_LT(TracePoints[1999].x, width) << width;
  }
}

TEST_F(TraceGeometryTest, EveryPointFollowsTheFormulasAndTheDrawingIsFillThenOneLine) {
  View.Resize(466, 275);
  const auto samples = Noise(Block);
  WAVEHDR header{};
  header.lpData = const_cast<char*>(reinterpret_cast<const char*>(samples.data()));
  header.dwBufferLength = Block;
  Recording = false;
  ProcessBlock(&header);
  const float scaleX = static_cast<float>(466 / 2000.0L);
  const float scaleY = static_cast<float>(275 / 256.0L);
  EXPECT_EQ(ScaleX, scaleX);
  EXPECT_EQ(ScaleY, scaleY);
  // The canvas adds one letter for each call, so this also proves that nothing else was drawn.
  ASSERT_EQ(View.Canvas.Order, "FL");
  EXPECT_EQ(View.Canvas.Fills[0].Color, clBlack);
  EXPECT_EQ(View.Canvas.Fills[0].Rect, (TRect{0, 0, 466, 275}));
  EXPECT_EQ(View.Canvas.Lines[0].Color, clLime);
  ASSERT_EQ(View.Canvas.Lines[0].Points.size(), Block);
  for (std::size_t i = 0; i < Block; ++i) {
    // Worked out in long double although block processing uses double; the rounding test above
    // shows that both give the same pixel for these ranges.
    const TPoint expected{RoundCoordinate(i * static_cast<long double>(scaleX)),
                          RoundCoordinate((256 - samples[i]) * static_cast<long double>(scaleY))};
    ASSERT_EQ(View.Canvas.Lines[0].Points[i], expected) << i;
  }
  EXPECT_TRUE(Recording) << "a block with the stop requested acknowledges it";
}

TEST_F(TraceGeometryTest, EmptyAndNegativeAreasDrawNothingVisibleAndDoNotFail) {
  // Covers both sides zero, both negative, and each side negative alone.
  for (auto [width, height] : {std::pair{0, 0}, {-54, -8}, {-1000, 275}, {466, -3}}) {
    Process(200, width, height);
    EXPECT_TRUE(View.Canvas.Fills.back().Rect.IsEmpty());
    EXPECT_LE(TracePoints[0].x, 0);
  }
}

TEST_F(RecorderEngineTest, WithHearElevenBlocksFillAndPlayTheRingInOrder) {
  const auto script = Noise(12 * Block);
  Sim.ScriptMicrophone(script);
  View.Hear = true;
  ASSERT_TRUE(StartCapture());
  for (int block = 0; block < RingSlotCount; ++block) {
    NextBlock();
    EXPECT_EQ(Slot(block), BlockOf(script, block));
    // After slot 10 the index wraps: (10 + 1) % 11 is 0.
    EXPECT_EQ(RingIndex, (block + 1) % RingSlotCount);
  }
  EXPECT_EQ(RingIndex, 0);
  // Playback runs behind capture, because a block can be queued only once it has been recorded.
  // The extra three block lengths let the last queued slot play out.
  Sim.Advance(3 * Block);
  const auto speaker = Sim.Speaker();
  const auto start = FindStart(speaker, script);
  ASSERT_TRUE(start);
  // An exact 22,000 bytes: a gap, a repeat or a swapped slot would end the run sooner.
  EXPECT_EQ(MatchingRun(speaker, *start, script), 11 * Block) << "the eleven blocks play in order, without a gap";
}

TEST_F(RecorderEngineTest, WithoutHearTheSameSlotIsReusedAndNothingPlays) {
  Sim.ScriptMicrophone(Noise(4 * Block));
  ASSERT_TRUE(StartCapture());
  // Set after the start, since StartCapture puts the index back to 0. A value other than 0 shows
  // that the index is kept and not reset.
  RingIndex = 4;
  for (int block = 0; block < 3; ++block) {
    NextBlock();
    EXPECT_EQ(RingIndex, 4);
  }
  const auto speaker = Sim.Speaker();
  // 128 is silence in unsigned 8-bit sound, so every byte the speaker got must equal it.
  EXPECT_EQ(std::count(speaker.begin(), speaker.end(), 128), static_cast<std::ptrdiff_t>(speaker.size()));
}

TEST_F(RecorderEngineTest, ASlotStillQueuedForPlaybackIsLeftAloneAndItsBlockOnlyDrawn) {
  const auto script = Noise(13 * Block);
  Sim.ScriptMicrophone(script);
  View.Hear = true;
  Sim.StallSpeaker(true);  // playback falls behind: nothing is taken from the queue
  ASSERT_TRUE(StartCapture());
  for (int block = 0; block < RingSlotCount; ++block) NextBlock();
  // Confirms that the stall left the whole ring queued, without which the next block would find a
  // free slot.
  ASSERT_EQ(QueuedPlaybackHeaders(), RingSlotCount);
  NextBlock();  // block 11 finds slot 0 still queued
  EXPECT_EQ(Slot(0), BlockOf(script, 0)) << "a queued slot was overwritten";
  EXPECT_EQ(RingIndex, 0);
  const auto& drawn = View.Canvas.Lines.back().Points;
  // Byte 22007 of the script, which is sample 7 of the twelfth block, the one that found no free
  // slot.
  const auto expectedY = RoundCoordinate((256 - script[11 * Block + 7]) * static_cast<long double>(ScaleY));
  EXPECT_EQ(drawn[7].y, expectedY) << "the block is drawn all the same";
  Sim.StallSpeaker(false);
}

TEST_F(RecorderEngineTest, OtherNotificationsChangeNothing) {
  Sim.ScriptMicrophone(Noise(Block));
  ASSERT_TRUE(StartCapture());
  RingIndex = 3;
  // The device and header passed are the real ones, so only the message number can make the
  // callback ignore the call. WIM_DATA + 1 catches a test for a range instead of the exact value.
  for (UINT message : {WIM_OPEN, WIM_CLOSE, WOM_DONE, WIM_DATA + 1}) {
    CaptureCallback(CaptureDevice, message, 0, reinterpret_cast<DWORD_PTR>(&CaptureHeader), 0);
  }
  // Gives a wrongly posted notification several chances to be dispatched before the checks.
  for (int i = 0; i < 10; ++i) ProcessMessages();
  EXPECT_TRUE(View.Canvas.Order.empty());
  EXPECT_EQ(RingIndex, 3);
  EXPECT_TRUE(Recording);
}

TEST_F(RecorderEngineTest, AStopRequestIsAcknowledgedInsteadOfRequeuing) {
  Sim.ScriptMicrophone(Noise(4 * Block));
  ASSERT_TRUE(StartCapture());
  NextBlock();
  EXPECT_TRUE(HeaderFlags(CaptureHeader) & WHDR_INQUEUE) << "running: the buffer goes back";
  // Makes the request half of the handshake by hand, without StopCapture, so that the block's
  // answer can be seen alone. The buffer already queued brings that block.
  Recording = false;
  NextBlock();
  EXPECT_TRUE(Recording);
  EXPECT_FALSE(HeaderFlags(CaptureHeader) & WHDR_INQUEUE) << "acknowledged: the buffer stays out";
  waveInAddBuffer(CaptureDevice, &CaptureHeader, sizeof(WAVEHDR));  // running again, for the teardown's stop
}

TEST_F(RecorderEngineTest, StopWhileIdleOnlyResetsPlayback) {
  Sim.StallSpeaker(true);
  // Queued by hand on a stalled speaker, so only a reset can take it off the queue.
  ASSERT_EQ(waveOutWrite(PlaybackDevice, &PlaybackHeaders[2], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  StopCapture();
  // The reset hands the header back as done but leaves it prepared, ready to be written again.
  EXPECT_EQ(PlaybackHeaders[2].dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(CaptureDevice, nullptr);
  EXPECT_FALSE(Recording);
  EXPECT_EQ(Sim.OpenStreams(), 1u);
}

TEST_F(RecorderEngineTest, AStopDuringMonitoringSilencesFirstAndStillPlaysTheAcknowledgingBlock) {
  Sim.ScriptMicrophone(Noise(20 * Block));
  View.Hear = true;
  Sim.StallSpeaker(true);
  ASSERT_TRUE(StartCapture());
  for (int block = 0; block < 3; ++block) NextBlock();
  ASSERT_EQ(QueuedPlaybackHeaders(), 3);
  // Stays -1 if the posted call never runs, which would fail the check for 0.
  int queuedWhenAcknowledging = -1;
  // Posted before the stop, so it is dispatched while StopCapture waits for its acknowledgement.
  // By then the playback reset must already have emptied the queue of its three headers.
  PostToWindowThread([&] { queuedWhenAcknowledging = QueuedPlaybackHeaders(); });  // runs inside the wait
  {
    TRunningClock clock(Sim);
    StopCapture();
  }
  EXPECT_EQ(queuedWhenAcknowledging, 0) << "playback was not reset before the handshake";
  EXPECT_EQ(QueuedPlaybackHeaders(), 1) << "the acknowledging block was not played";
  // Slots 0 to 2 were used before the stop, so the acknowledging block goes into slot 3 and moves
  // the index to 4. The stalled speaker keeps it queued long enough to be seen.
  EXPECT_TRUE(HeaderFlags(PlaybackHeaders[3]) & WHDR_INQUEUE);
  EXPECT_EQ(RingIndex, 4);
  EXPECT_EQ(CaptureDevice, nullptr);
  EXPECT_EQ(TracePoints, nullptr);
}

TEST_F(RecorderEngineTest, StartStopStartBeginsAtSlotZeroWithTheSameRing) {
  Sim.ScriptMicrophone(Noise(40 * Block));
  View.Hear = true;
  const auto slots = RingSlots;
  // Runs for the whole test, so blocks keep coming both while the test waits for the index and
  // while a stop waits for its acknowledgement.
  TRunningClock clock(Sim);
  ASSERT_TRUE(StartCapture());
  ASSERT_TRUE(DispatchUntil([] { return RingIndex >= 3; }));
  StopCapture();
  EXPECT_EQ(CaptureDevice, nullptr);
  ASSERT_TRUE(StartCapture());
  // Blocks are processed from dispatched messages, so the index cannot move between the start and
  // this check even though the clock is running.
  EXPECT_EQ(RingIndex, 0);
  EXPECT_EQ(RingSlots, slots);
  for (int slot = 0; slot < RingSlotCount; ++slot) {
    EXPECT_EQ(PlaybackHeaders[slot].lpData, reinterpret_cast<char*>(slots[slot]));
    EXPECT_TRUE(HeaderFlags(PlaybackHeaders[slot]) & WHDR_PREPARED);
  }
  ASSERT_TRUE(DispatchUntil([] { return RingIndex >= 2; }));
  StopCapture();
}

TEST_F(RecorderEngineTest, ADeviceThatNeverDeliversStillLetsTheStopEndAndLateBlocksAreIgnored) {
  ASSERT_TRUE(StartCapture());  // the clock never moves: no block ever comes
  const auto start = std::chrono::steady_clock::now();
  const double processorBefore = ThreadProcessorSeconds();
  testing::internal::CaptureStderr();
  StopCapture();
  const double busy = ThreadProcessorSeconds() - processorBefore;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Microphone Recorder: the microphone stopped delivering sound; capture ended\n");
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("the stop gave up after %.3f s\n", waited);
  // A tenth is allowed off the bound, so that small differences in timing do not fail the test.
  EXPECT_GE(waited, StopWaitSeconds * 0.9);
  EXPECT_LT(waited, StopWaitSeconds + 2.0) << "hung";
  // A wait that polled without sleeping would use about as much processor time as it lasted.
  EXPECT_LT(busy, waited / 4) << "the wait dispatches as messages come instead of polling for them";
  EXPECT_EQ(CaptureDevice, nullptr);
  EXPECT_EQ(TracePoints, nullptr);
  EXPECT_FALSE(Recording);
  // The reset handed back the queued buffer; its notification must not be processed now.
  for (int i = 0; i < 20; ++i) ProcessMessages();
  EXPECT_TRUE(View.Canvas.Order.empty());
}

TEST_F(RecorderEngineTest, AMicrophoneThatCannotBeOpenedLeavesTheEngineIdleAndSaysSo) {
  Sim.LoseServer();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(StartCapture());
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "Microphone Recorder: cannot open the microphone: no sound server or no such device\n");
  // A failed start must leave the same state as never having started: no device, no points, no
  // capture memory and no recording flag.
  EXPECT_EQ(CaptureDevice, nullptr);
  EXPECT_EQ(TracePoints, nullptr);
  EXPECT_EQ(CaptureMemory, nullptr);
  EXPECT_FALSE(Recording);
  StopCapture();  // still safe
  Sim.ServerBack();
}

// Nothing can come while the server is gone: the stop does not wait out its bound, and leaves
// saying so to the service.
TEST_F(RecorderEngineTest, AServerLostMidCaptureEndsIdleAtOnceAfterTheNextStop) {
  Sim.ScriptMicrophone(Noise(10 * Block));
  View.Hear = true;
  ASSERT_TRUE(StartCapture());
  NextBlock();
  Sim.LoseServer();
  testing::internal::CaptureStderr();
  const auto stopped = std::chrono::steady_clock::now();
  StopCapture();
  // Half the bound separates a stop that saw the loss from one that waited for a block until it
  // gave up.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), StopWaitSeconds / 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(CaptureDevice, nullptr);
  EXPECT_FALSE(Recording);
  EXPECT_EQ(Sim.OpenStreams(), 1u) << "only the playback stream, which waits for the server";
  Sim.ServerBack();
}

TEST_F(RecorderEngineTest, NoStartAndNoSecondStopBeginInsideARunningStop) {
  Sim.ScriptMicrophone(Noise(10 * Block));
  ASSERT_TRUE(StartCapture());
  NextBlock();
  // Starts true so that the test fails if the posted call never runs.
  bool startedInside = true;
  testing::internal::CaptureStderr();
  // Runs inside the outer stop's wait. The inner stop prints nothing and the inner start is
  // refused with one line, so the captured text must be exactly that line.
  PostToWindowThread([&] {
    StopCapture();  // a second stop: returns at once
    startedInside = StartCapture();
  });
  {
    TRunningClock clock(Sim);
    StopCapture();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(startedInside);
  EXPECT_EQ(said, "Microphone Recorder: still stopping; press Start again\n");
  EXPECT_EQ(CaptureDevice, nullptr);
  EXPECT_EQ(Sim.OpenStreams(), 1u);
}

TEST_F(RecorderEngineTest, AThousandStartsAndStopsLeaveNothingBehind) {
  // Each stop needs a block to acknowledge it, so the clock runs through all the cycles.
  TRunningClock clock(Sim);
  for (int cycle = 0; cycle < 1000; ++cycle) {
    ASSERT_TRUE(StartCapture());
    StopCapture();
    ASSERT_EQ(CaptureDevice, nullptr);
  }
  // The playback stream opened by the set-up is the only one left; a capture stream leaked in any
  // cycle would raise the count.
  EXPECT_EQ(Sim.OpenStreams(), 1u);
  EXPECT_EQ(TracePoints, nullptr);
}

}  // namespace
