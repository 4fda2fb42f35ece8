// Monitoring ("Hear") through the recorder engine on a real sound server, as a desktop has it:
// "Hear" and Start toggled, a speaker that holds latency of its own, a sound card that sleeps
// when idle, and connections that never set up the shared-memory ring.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "block_lateness.h"
#include "capture_control.h"
#include "impulse_latency.h"
#include "latent_speaker.h"
#include "messages.h"
#include "microphone_feeder.h"
#include "occurrences.h"
#include "playback_counters.h"
#include "recorder_state.h"
#include "recording_canvas.h"
#include "signals.h"
#include "sound_server.h"
#include "source_recorder.h"
#include "stall_watch.h"
#include "wave_audio_stats.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

long long Ms(TClock::duration length) { return std::chrono::duration_cast<std::chrono::milliseconds>(length).count(); }

// Dispatches the window thread's messages for `length`, as its loop does.
void DispatchFor(TClock::duration length) {
  const auto end = TClock::now() + length;
  while (TClock::now() < end) {
    ProcessMessages();
    std::this_thread::sleep_for(1ms);
  }
}

// Dispatches until `done`, asked from a thread of its own (it may be slow, as pactl is), holds
// or `limit` has passed; returns how long it took, or nothing.
template <typename TDone>
std::optional<TClock::duration> DispatchUntilAsked(TDone done, TClock::duration limit) {
  const auto start = TClock::now();
  std::atomic<bool> held{false}, stop{false};
  std::atomic<TClock::rep> at{0};
  std::thread asker([&] {
    while (!stop && !done()) std::this_thread::sleep_for(5ms);
    at = (TClock::now() - start).count();
    held = !stop;
  });
  while (!held && TClock::now() - start < limit) {
    ProcessMessages();
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  asker.join();
  if (!held || TClock::duration(at.load()) > limit) return std::nullopt;
  return TClock::duration(at.load());
}

// Stretches of silence in noise longer than half a millisecond: a gap in what was played.
std::size_t SilentStretches(const std::vector<std::uint8_t>& heard) {
  std::size_t stretches = 0, silent = 0;
  for (const std::uint8_t b : heard) {
    silent = b == 128 ? silent + 1 : 0;
    if (silent == 22) ++stretches;
  }
  return stretches;
}

// The recorder on a private server, "Hear" ticked; the server made ready by `Prepare` first.
class Monitoring : public testing::Test {
 protected:
  explicit Monitoring(bool debugLog = false) : server(debugLog) {}
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    view.Hear = true;
    RecorderView = &view;
  }
  void SetUpTheRecorder() {
    SetUpRecorder();
    ASSERT_NE(PlaybackDevice, nullptr);
    recorderUp = true;
  }
  void TearDown() override {
    if (recorderUp) {
      StopCapture();
      TearDownRecorder();
      ReleaseRing();
    }
    RecorderView = nullptr;
  }

  TSoundServer server;
  TFakeRecorderView view;
  bool recorderUp = false;
};

// "Hear" ticked after Start, as a user does, then toggled with Start: the latency learnt is kept.
// The first seconds are printed beside it, and judged where a new stream starts on a small margin.
TEST_F(Monitoring, TheFirstSecondsAndTogglesPlayAtTheLearntLatencyAndCountNoUnderrun) {
  if (InstrumentedBuild) GTEST_SKIP() << "the latency of an instrumented build says nothing";
  TImpulseFeeder feeder(server);  // first: a recorder of the microphone waits for its first sound
  TSourceRecorder speaker(server);
  TSourceRecorder microphone(server, "mic");
  SetUpTheRecorder();
  TStallWatch stalls(server.ProcessIds());
  view.Hear = false;
  ASSERT_TRUE(StartCapture());
  // Where each underrun came, for the message.
  std::string underrunsAt;
  auto phase = [&, counted = std::uint64_t{0}](const char* name, TClock::duration length) mutable {
    DispatchFor(length);
    for (const std::uint64_t now = PlaybackUnderruns(); counted < now; ++counted) underrunsAt += std::string(" ") + name;
    return TClock::now();  // the phase's end
  };
  phase("recording", 2s);
  view.Hear = true;
  const auto ticked = TClock::now();
  const auto firstSeconds = phase("first seconds", 10s);
  const auto before = phase("learning", 10s);
  const auto toggling = phase("learnt", 8s);
  const std::uint64_t dryBeforeToggling = PlaybackUnderruns();
  const double marginBefore = PlaybackMarginMs();
  for (int toggle = 0; toggle < 5; ++toggle) {
    view.Hear = false;
    phase("unticked", 1s);
    view.Hear = true;
    phase("ticked", 2s);
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    StopCapture();
    phase("stopped", 1s);
    ASSERT_TRUE(StartCapture());
    phase("started", 2s);
  }
  const auto after = TClock::now();
  const auto end = phase("after", 4s);
  const std::uint64_t underruns = PlaybackUnderruns();
  const double marginAfter = PlaybackMarginMs();
  StopCapture();

  const TImpulseRecording heard = FindImpulses(speaker, true);
  const TProgramDelays share = ProgramDelays(feeder.Fed(), FindImpulses(microphone, server.IsPipeWire()), heard,
                                             TimedFromTheMicrophone(server));
  const auto summarise = [&](TClock::time_point from, TClock::time_point to) {
    return SummariseLatency(share.Delays, heard.Gaps, from, to, share.ChainMs);
  };
  const TLatencySummary first = summarise(ticked, firstSeconds);
  const TLatencySummary learnt = summarise(before, toggling);
  const TLatencySummary toggled = summarise(after, end);
  std::printf("%s: median latency %.1f ms in the first seconds, %.1f ms learnt, %.1f ms after toggling (margin %.1f, "
              "then %.1f ms); %llu underruns%s%s\n",
              server.Name(), first.MedianMs, learnt.MedianMs, toggled.MedianMs, marginBefore, marginAfter,
              static_cast<unsigned long long>(underruns), underrunsAt.empty() ? "" : ", while:", underrunsAt.c_str());
  const TStallWatch::THoldUp heldUp = stalls.Longest();
  // A block later than the margin learnt, on a loaded machine whose capture fell behind, rightly
  // runs the stream dry: one underrun each is excused.
  const auto lateness = BlockLateness(view.Canvas.Lines);
  const std::size_t lateBlocks = LaterThan(lateness, marginBefore);
  std::printf("%s held up for at most %lld ms; %zu blocks came later than the margin, the latest %.1f ms late\n",
              heldUp.OfAThread ? "a thread of the server or the test" : "the test",
              static_cast<long long>(heldUp.Length.count()), lateBlocks, Latest(lateness));
  // Before any toggle, a stream that a loaded machine starved rightly holds more from then on:
  // what the toggles do can no longer be told apart. Run dry with every block on time, it fails.
  if (dryBeforeToggling > 0 && (lateBlocks > 0 || heldUp.Excused()))
    GTEST_SKIP() << "the stream ran dry before any toggle, starved, while:" << underrunsAt;
  ASSERT_GE(first.Impulses, 25u);
  ASSERT_GE(learnt.Impulses, 25u);
  ASSERT_GE(toggled.Impulses, 12u);
  // Where the graph pulls a quantum at a time (PipeWire, natively or through its pulse server), a
  // new stream starts on a small margin, where on the safe margin its first seconds played 17 to
  // 22 ms above what it learns. Through the pulse server what the server left of the start's take
  // is skipped once its blocks have shown it: the first seconds play within 2 ms of the latency
  // learnt (five of these tests at once on two processors), 5 to 7 ms above before. Natively they
  // play on the start's margin, some 6 ms above a settled one, up to 10 ms under that load.
  // PulseAudio's start keeps the safe margin.
  if (server.IsPipeWire()) {
    const double allowedAbove = server.IsNative() ? 14.0 : 5.0;
    EXPECT_LT(first.MedianMs, learnt.MedianMs + allowedAbove) << "the first seconds play above the latency learnt";
  }
  // Each toggle used to add 10 ms for good. Through PipeWire's pulse server, where in its graph's
  // cycle an uncorked stream starts moves what it holds beyond what it reports: by up to 11 ms
  // seen. Natively the stream holds its sound itself, and the graph pulls a small quantum; each
  // start is brought to its margin once the blocks after it have shown where it stands, within
  // their scatter, while the settled level it is judged against wanders about its own margin by
  // up to the dead band, and at 48,000 Hz by a quantum of the graph: the margin or 5 ms. On
  // PulseAudio 5 ms. A loaded machine's late blocks rightly teach a deeper margin meanwhile: the
  // toggles are judged beyond it.
  const double route = server.IsNative() ? std::max(5.0, marginBefore) : server.IsPipeWire() ? 12.0 : 5.0;
  const double allowed = route + std::max(0.0, marginAfter - marginBefore);
  EXPECT_LT(toggled.MedianMs, learnt.MedianMs + allowed) << "the latency rose with the toggles";
  if (!heldUp.Excused()) {
    EXPECT_LE(underruns, lateBlocks) << "a pause or a stop was counted as running dry; underruns while:" << underrunsAt;
  }
}

// On a desktop the microphone is a driver of its own, and the speaker's graph runs at the least
// quantum its streams ask for: "Hear" alone on it must ask a small one, or every block waits for
// a long quantum (2,048 frames, 43 ms, at 10 ms requests).
TEST_F(Monitoring, AloneOnADesktopsSpeakerHearRunsItAtASmallQuantum) {
  if (!server.IsPipeWire()) GTEST_SKIP() << "a graph's quantum is PipeWire's";
  ASSERT_TRUE(server.UseADrivingMicrophone()) << server.LastPactlError();
  SetUpTheRecorder();
  ASSERT_TRUE(StartCapture());
  int quantum = 0, microphoneQuantum = 0;
  // A busy machine may have the playback ask for the larger quantum while the speaker is read.
  const bool busyBefore = PlaybackAsksALargerQuantum();
  const auto asked = DispatchUntilAsked([&] { return (quantum = server.DriverQuantum("speaker")) > 0; }, 10s);
  const auto microphoneAsked =
      DispatchUntilAsked([&] { return (microphoneQuantum = server.DriverQuantum("card")) > 0; }, 10s);
  const bool busyMachine = PlaybackAsksALargerQuantum();
  StopCapture();
  ASSERT_TRUE(asked) << "the speaker never ran";
  ASSERT_TRUE(microphoneAsked) << "the microphone never ran";
  std::printf("%s: the speaker runs at %d frames while Hear plays alone on it, the microphone at %d\n", server.Name(),
              quantum, microphoneQuantum);
  // Through the pulse server no client gets less than its least quantum, 256 frames; natively the
  // graph runs at what the streams ask: 128 frames for the playback (the capture's 256 on a
  // machine seen to miss its cycles), 256 for the capture.
  const int leastAsked = busyBefore ? 256 : 128, mostAsked = busyMachine ? 256 : 128;
  if (busyMachine) std::printf("the graph missed the small quantum's cycles: Hear asked for the larger\n");
  EXPECT_LE(quantum, server.IsNative() ? mostAsked : 512);
  EXPECT_LE(microphoneQuantum, server.IsNative() ? 256 : 512) << "every captured block waits for a long quantum";
  if (server.IsNative()) {
    EXPECT_GE(quantum, leastAsked) << "smaller than asked: the graph is run harder than it needs";
  }
}

// A speaker that holds 70 to 93 ms itself, as an ALSA sink without timer scheduling does.
class MonitoringALatentSpeaker : public Monitoring {};

TEST_F(MonitoringALatentSpeaker, PlaysAMinuteOfTheMicrophoneWithNothingDroppedAndNoGap) {
  if (server.IsPipeWire()) GTEST_SKIP() << "PipeWire's pipe sink follows its graph's clock, not its reader";
  if (InstrumentedBuild) GTEST_SKIP() << "a minute in real time, which an instrumented build cannot keep";
  TLatentSpeaker speaker(server);
  SetUpTheRecorder();
  const auto fed = Noise(62 * 44100, 2024);
  // The sink's fifo covers a hold-up of its server only up to its own latency.
  TStallWatch stalls(server.ProcessIds());
  std::vector<std::uint8_t> heard;
  std::uint64_t dropped = 1, underruns = 1;
  {
    TMicrophoneFeeder feeder(server, fed);
    ASSERT_TRUE(StartCapture());
    DispatchFor(60s);
    heard = speaker.Recorded();
    dropped = PlaybackDroppedBytes();
    underruns = PlaybackUnderruns();
  }
  StopCapture();
  const TStallWatch::THoldUp heldUp = stalls.Longest();
  std::printf("%llu bytes dropped, %llu underruns; %s held up for at most %lld ms\n",
              static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(underruns),
              heldUp.OfAThread ? "a thread of the server or the test" : "the test", static_cast<long long>(heldUp.Length.count()));
  if (heldUp.Excused()) GTEST_SKIP() << "the test or its server was held up";
  // The feeder starts 100 ms ahead, so capture starts on a backlog that may be dropped once.
  EXPECT_LT(dropped, 44100u / 5) << "more than the starting backlog was dropped";
  EXPECT_EQ(underruns, 0u);
  // From a second after the first sound, past the starting backlog's drop: sound throughout, as
  // much as was fed. The latency control resamples a little here, so it is not byte for byte.
  const auto first = std::find_if(heard.begin(), heard.end(), [](std::uint8_t b) { return b != 128; });
  ASSERT_GT(heard.end() - first, 55 * 44100) << "the microphone never reached the speaker";
  const std::vector<std::uint8_t> played(first + 44100, heard.end());
  EXPECT_EQ(SilentStretches(played), 0u) << "gaps of silence";
  const double fedSince = static_cast<double>(played.size());
  EXPECT_NEAR(static_cast<double>(SoundingBytes(played)), fedSince, 0.01 * fedSince);
}

// With PulseAudio's suspend-on-idle module, as every PulseAudio desktop loads it, set to a second;
// on PipeWire, as its session manager has it.
class MonitoringASleepingSpeaker : public Monitoring {
 protected:
  bool Suspends(TClock::duration limit) {
    const auto took = DispatchUntilAsked([&] { return server.SinkState("speaker") == "SUSPENDED"; }, limit);
    if (took) std::printf("suspended after %lld ms\n", static_cast<long long>(Ms(*took)));
    return took.has_value();
  }
};

TEST_F(MonitoringASleepingSpeaker, SleepsWhileNothingIsHeardAndWakesForTheNextBlock) {
  // PulseAudio suspends an idle sink through this module, here after a second; PipeWire through
  // its session manager, after five.
  if (!server.IsPipeWire()) {
    ASSERT_EQ(server.Pactl({"load-module", "module-suspend-on-idle", "timeout=1"}), 0) << server.LastPactlError();
  }
  const auto asleep = server.IsPipeWire() ? 7s : 2s;
  const auto fed = Noise(30 * 44100, 99);
  TMicrophoneFeeder feeder(server, fed);
  SetUpTheRecorder();
  EXPECT_TRUE(Suspends(asleep + 1s)) << "the speaker is kept awake with nothing to play";

  ASSERT_TRUE(StartCapture());
  ASSERT_TRUE(DispatchUntilAsked([&] { return server.SinkState("speaker") == "RUNNING"; }, 2s)) << "nothing is heard";
  view.Hear = false;
  EXPECT_TRUE(Suspends(asleep)) << "still awake after \"Hear\" was unticked";

  view.Hear = true;
  const auto woke = DispatchUntilAsked([&] { return server.SinkState("speaker") == "RUNNING"; }, 2s);
  ASSERT_TRUE(woke) << "ticking \"Hear\" again woke no speaker";
  std::printf("the speaker played again %lld ms after \"Hear\" was ticked\n", static_cast<long long>(Ms(*woke)));
  if (!InstrumentedBuild) {
    EXPECT_LT(*woke, 150ms);
  }

  StopCapture();
  EXPECT_TRUE(Suspends(asleep)) << "still awake after Stop";
}

// Shared memory on, libpulse 16 can spin for ever when a server dies while the ring is set up.
class MonitoringWithTheServersLog : public Monitoring {
 protected:
  MonitoringWithTheServersLog() : Monitoring(true) {}
};

TEST_F(MonitoringWithTheServersLog, TheConnectionsSetUpNoSharedMemory) {
  if (server.IsPipeWire()) GTEST_SKIP() << "PipeWire's PulseAudio server has no shared memory to offer";
  const std::size_t from = server.Log().size();
  SetUpTheRecorder();
  ASSERT_TRUE(StartCapture());
  ASSERT_TRUE(DispatchUntilAsked([&] { return Occurrences(server.Log().substr(from), "Negotiated SHM") >= 2; }, 5s))
      << "the server did not log both connections; it said:\n" << server.Log().substr(from);
  const std::string log = server.Log().substr(from);
  EXPECT_EQ(Occurrences(log, "Negotiated SHM: no"), 2u) << log;
  EXPECT_EQ(Occurrences(log, "Enabling srbchannel"), 0u) << log;
}

}  // namespace
