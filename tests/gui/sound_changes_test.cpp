// The whole program while the desktop's sound changes under it: the sound server killed and
// started again, missing when the program starts, hung, the default speaker changed by the user,
// the microphone falling silent. Nothing but "Start" and "Hear" is ever clicked to recover.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "drawing_counter.h"
#include "feed_check.h"
#include "microphone_feeder.h"
#include "mute_server.h"
#include "occurrences.h"
#include "program_window.h"
#include "signals.h"
#include "sound_server.h"
#include "source_recorder.h"
#include "stall_watch.h"
#include "child_process.h"
#include "x_display.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string Lost = "Microphone Recorder: lost the sound server (Connection terminated); reconnecting\n";
const std::string Back = "Microphone Recorder: the sound server is back\n";

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

bool Sounds(TSourceRecorder& speaker) { return SoundingBytes(speaker.Recorded()) > 4410; }

// Waits until the speaker has recorded `seconds` more.
bool ListenFor(TSourceRecorder& speaker, double seconds) {
  const std::size_t wanted = speaker.RecordedBytes() + static_cast<std::size_t>(seconds * 44100);
  return WaitFor([&] { return speaker.RecordedBytes() >= wanted; },
                 std::chrono::milliseconds(static_cast<int>(seconds * 2000)));
}

// The last `seconds` the speaker played are the microphone's, byte for byte and in order; where
// the server resamples, or the machine held the test up (and so, likely, the program, which then
// rightly drops or stretches sound rather than play it late or run dry), sound throughout. A
// program slowed by a sanitizer may run dry now and then: there only order and content count.
void ExpectPlaysTheMicrophone(const TSoundServer& server, const std::vector<std::uint8_t>& heard,
                              const std::vector<std::uint8_t>& fed, double seconds, const TStallWatch& stalls) {
  const auto count = static_cast<std::size_t>(seconds * 44100);
  ASSERT_GE(heard.size(), count);
  const std::vector<std::uint8_t> last(heard.end() - static_cast<std::ptrdiff_t>(count), heard.end());
  const TStallWatch::THoldUp heldUp = stalls.Longest();
  if (heldUp.Excused())
    std::printf("held up %lld ms at %lld ms: judged by sound, not byte for byte\n",
                static_cast<long long>(heldUp.Length.count()), static_cast<long long>(heldUp.At.count()));
  if (!server.ByteExact() || heldUp.Excused()) {
    EXPECT_LT(count - SoundingBytes(last), count / 20) << "the speaker is not playing";
    return;
  }
  ExpectTheFeedInOrder(server, last, fed, !InstrumentedProgram);
}

// Time from an unmap and map of the window to the program's first drawing request: how long an
// expose waits for the window's thread.
double ExposeAnsweredMs(TProgram& program) {
  TDrawingCounter drawing(program.Window);
  const std::size_t before = drawing.Count();
  const auto remapped = TClock::now();
  program.Remap();
  if (!WaitFor([&] { return drawing.Count() > before; }, 3000ms)) return 1e9;
  return MsSince(remapped);
}

class SoundChangesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  // "Start" draws the microphone's trace and "Hear" plays it, byte for byte where the server
  // does not resample (noise from `seed`).
  void ExpectStartAndHearWork(TProgram& program, std::uint32_t seed) {
    const auto fed = Noise(12 * 44100, seed);
    const TStallWatch stalls;
    TMicrophoneFeeder feeder(Server, fed);
    TSourceRecorder speaker(Server);
    program.ClickButton();
    ASSERT_TRUE(WaitFor([&] { return TraceMoves(program); }, 3000ms)) << "Start draws no trace";
    program.ClickHear();
    ASSERT_TRUE(WaitFor([&] { return Sounds(speaker); }, 3000ms)) << "Hear plays nothing";
    ASSERT_TRUE(ListenFor(speaker, 4.0));  // a second to settle: the start's backlog is dropped
    ExpectPlaysTheMicrophone(Server, speaker.Recorded(), fed, 3.0, stalls);
  }

  // Starts the killed server again; returns when it answers.
  TClock::time_point Restart() {
    Server.Start();
    return TClock::now();
  }

  // Second columns of the server's short list of `what`, by first column.
  std::map<std::string, std::string> ShortList(const char* what) {
    std::istringstream lines(RunCommand({"pactl", "list", what, "short"}, Server.ClientEnvironment()));
    std::map<std::string, std::string> columns;
    for (std::string index, second, rest; lines >> index >> second && std::getline(lines, rest);) columns[index] = second;
    return columns;
  }
  std::string SinkIndex(const std::string& name) {
    for (const auto& [index, sinkName] : ShortList("sinks"))
      if (sinkName == name) return index;
    return "none";
  }
  std::string SinkOfOnlyPlayback() {
    const auto inputs = ShortList("sink-inputs");
    return inputs.size() == 1 ? inputs.begin()->second : "not one stream";
  }

  TXDisplay Display;
  TSoundServer Server;
};

TEST_F(SoundChangesTest, AServerKilledAndStartedAgainWhileIdleLeavesStartAndHearWorking) {
  TProgram program;
  // Not while its connection is being set up: libpulse 16 can hang a connection that dies then.
  ASSERT_TRUE(WaitFor([&] { return SinkOfOnlyPlayback() != "not one stream"; }, 5000ms));
  Server.Kill();
  ASSERT_TRUE(WaitFor([&] { return program.Errors() == Lost; }, 3000ms)) << "said: " << program.Errors();
  const auto up = Restart();
  ASSERT_TRUE(WaitFor([&] { return program.Errors() == Lost + Back; }, 3000ms)) << "said: " << program.Errors();
  std::printf("%s: the program was back on the server %.0f ms after it was up\n", Server.Name(), MsSince(up));

  ASSERT_NO_FATAL_FAILURE(ExpectStartAndHearWork(program, 31));
  EXPECT_EQ(program.Errors(), Lost + Back);
}

// Killed while capturing with "Hear", twice in a row: the caption stays "Stop", and with the new
// server the trace moves and the speaker plays the microphone again, with no click. Both losses
// are shown in the window; standard error says the first and its end, and within the minute
// no more.
TEST_F(SoundChangesTest, AServerKilledWhileHeardComesBackToTraceAndSoundWithoutAClick) {
  TProgram program;
  const auto startCaption = Caption(program.Screen());
  {
    TMicrophoneFeeder feeder(Server, Noise(3 * 44100));
    StartHearing(program);
    ASSERT_TRUE(TraceMoves(program));
    Server.Kill();
  }
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(WaitFor([&] { return AreaShowsNotice(program, "Lost the sound server: reconnecting"); }, 3000ms))
        << AreaNoticeSeen(program);
    EXPECT_EQ(Occurrences(program.Errors(), Lost), 1u) << "said: " << program.Errors();
    EXPECT_FALSE(TraceMoves(program)) << "a trace without a server";
    EXPECT_NE(Caption(program.Screen()), startCaption) << "the caption went back to Start";

    const auto up = Restart();
    const auto fed = Noise(12 * 44100, 70 + round);
    const TStallWatch stalls;
    TMicrophoneFeeder feeder(Server, fed);
    ASSERT_TRUE(WaitFor([&] { return SinkOfOnlyPlayback() == SinkIndex("speaker"); }, 3000ms))
        << "no playback stream on the new server";
    const double toPlayback = MsSince(up);
    ASSERT_TRUE(WaitFor([&] { return TraceMoves(program); }, 3000ms)) << "the trace did not come back";
    const double toTrace = MsSince(up);
    TSourceRecorder speaker(Server);
    ASSERT_TRUE(WaitFor([&] { return Sounds(speaker); }, 3000ms)) << "the sound did not come back";
    const double toSound = MsSince(up);
    // A fresh PulseAudio's null sink first renders when its first two-second sleep ends, for the
    // program's stream and the test's recorder alike: a real device's sink does not sleep so.
    std::printf("%s, round %d: from the new server up, the playback stream was back after %.0f ms, the trace moved "
                "after %.0f ms and the speaker sounded after %.0f ms\n",
                Server.Name(), round, toPlayback, toTrace, toSound);
    ASSERT_TRUE(ListenFor(speaker, 4.0));  // a second to settle: the start's backlog is dropped
    ExpectPlaysTheMicrophone(Server, speaker.Recorded(), fed, 3.0, stalls);
    EXPECT_EQ(Occurrences(program.Errors(), Back), 1u) << "said: " << program.Errors();
    if (round == 1) Server.Kill();
  }
  EXPECT_NE(Caption(program.Screen()), startCaption);
  const auto stopped = TClock::now();
  program.ClickButton();
  EXPECT_TRUE(WaitFor([&] { return Caption(program.Screen()) == startCaption; })) << "Stop did not return; " << program.Stacks();
  std::printf("Stop returned within %.0f ms; said:\n%s", MsSince(stopped), program.Errors().c_str());
}

// The program started before its sound server: "Start" says at once that nothing records; once
// a server is up, "Start" and "Hear" work, the playback device opened at start-up included.
TEST_F(SoundChangesTest, StartedWithoutAServerItWorksOnceOneIsUp) {
  Server.Kill();
  TProgram program;
  ASSERT_EQ(ClickStartWithoutAServer(program, 3000ms), "");
  EXPECT_EQ(program.Errors(), NoServerLine + MicrophoneRefusedLine);

  Restart();
  ASSERT_NO_FATAL_FAILURE(ExpectStartAndHearWork(program, 5));
  EXPECT_EQ(program.Errors(), NoServerLine + MicrophoneRefusedLine + "Microphone Recorder: a sound server is up\n")
      << "a server it never had was reported lost";
}

// The wall clock stepped back half a minute while no server is there (a time sync after a
// resume, the date set by hand): the program still looks for its server twice a second, on a
// clock that only goes forward, and is on it soon after it is up.
TEST_F(SoundChangesTest, AWallClockSteppedBackDelaysNoReconnection) {
  Server.Kill();
  char pattern[] = "/tmp/mrec-clock-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string offsetFile = std::string(pattern) + "/offset";
  const auto setOffset = [&](const char* offset) { std::ofstream(offsetFile) << offset << "\n"; };
  setOffset("+0");
  {
    std::vector<std::string> environment{"LD_PRELOAD=" FAKETIME_LIBRARY, "FAKETIME_TIMESTAMP_FILE=" + offsetFile,
                                         "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", "DONT_FAKE_MONOTONIC=1"};
    // AddressSanitizer's runtime wants to come first, before the preloaded clock.
    if (InstrumentedProgram) {
      const char* given = std::getenv("ASAN_OPTIONS");
      environment.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (given ? std::string(":") + given : ""));
    }
    TProgram program(environment);
    ASSERT_NE(program.Window, 0u);
    std::this_thread::sleep_for(700ms);  // a retry or more armed on the clock as it was
    setOffset("-30");
    std::this_thread::sleep_for(300ms);
    const auto up = Restart();
    EXPECT_TRUE(WaitFor([&] { return SinkOfOnlyPlayback() != "not one stream"; }, 2000ms))
        << "not on the server 2 s after it was up";
    std::printf("%s: on the server %.0f ms after it was up\n", Server.Name(), MsSince(up));
  }
  std::filesystem::remove_all(pattern);
}

// A server that accepts connections and never answers holds nothing up: the window appears and
// answers exposes at once, at start-up and once "Start" is clicked; "Stop" and closing work.
TEST_F(SoundChangesTest, AServerThatNeverAnswersHoldsUpNeitherTheWindowNorStopNorClose) {
  TMuteServer mute;
  TProgram program({"PULSE_SERVER=" + mute.PulseServer()});
  ASSERT_NE(program.Window, 0u);
  const double startUp = std::chrono::duration<double, std::milli>(program.StartUp).count();
  const double idle = ExposeAnsweredMs(program);
  const auto startCaption = Caption(program.Screen());
  program.ClickButton();
  const double capturing = ExposeAnsweredMs(program);
  EXPECT_NE(Caption(program.Screen()), startCaption);
  const auto stopped = TClock::now();
  program.ClickButton();
  EXPECT_TRUE(WaitFor([&] { return Caption(program.Screen()) == startCaption; })) << "Stop did not return; " << program.Stacks();
  const double stop = MsSince(stopped);
  program.ClickButton();
  const auto closed = TClock::now();
  AskToClose(program.Window);
  EXPECT_EQ(program.Process.Wait(2.0), 0) << "the program did not end after the close";
  std::printf("with a hung server: window shown after %.0f ms; exposes answered after %.0f ms idle, %.0f ms after "
              "Start; Stop returned within %.0f ms, the close ended it after %.0f ms\n",
              startUp, idle, capturing, stop, MsSince(closed));
  // Far from the second and a half an answer was once waited for, at start-up and at each Start.
  EXPECT_LT(startUp, 1000);
  EXPECT_LT(idle, 500);
  EXPECT_LT(capturing, 500);
}

// The user picks another speaker in the desktop's sound settings while "Hear" plays: the sound
// follows to it.
// Where the desktop's sound runs on PipeWire the program speaks to it itself, unless a pulse
// server is named or the user tells it which route to take; the route shows in the mixer as
// the client its playback stream came from.
TEST_F(SoundChangesTest, OnPipeWireItTakesTheNativeRouteUnlessToldOtherwise) {
  if (!Server.IsPipeWire()) GTEST_SKIP() << "the native route is PipeWire's";
  const std::string named = std::string("PULSE_SERVER=") + getenv("PULSE_SERVER");
  const std::string route = SoundRouteVariable;
  const std::string desktops = "XDG_RUNTIME_DIR=" + Server.RuntimeDir();
  const std::string refused = "Microphone Recorder: MICROPHONE_RECORDER_SOUND is \"pipewire\" or \"pulse\"; choosing by itself\n";
  const struct {
    std::vector<std::string> Environment;
    bool Native;
    std::string Said;
  } cases[] = {{{"PULSE_SERVER", desktops, route}, true, ""},
               {{"PULSE_SERVER", desktops, route + "=pulse"}, false, ""},
               {{named, route}, false, ""},
               {{named, route + "=pipewire"}, true, ""},
               {{"PULSE_SERVER", desktops, route + "=alsa"}, true, refused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Environment.back());
    TProgram program(c.Environment);
    std::string listed;
    ASSERT_TRUE(WaitFor([&] {
      listed = RunCommand({"pactl", "list", "sink-inputs"}, Server.ClientEnvironment());
      return listed.find("media.name = \"Hear\"") != std::string::npos;
    }, 5000ms)) << "no playback stream; said: " << program.Errors();
    EXPECT_EQ(listed.find("client.api = \"pipewire-pulse\"") == std::string::npos, c.Native) << listed;
    EXPECT_EQ(program.Errors(), c.Said);
  }
}

TEST_F(SoundChangesTest, HearFollowsTheDefaultSpeakerWhenTheUserPicksAnother) {
  TMicrophoneFeeder feeder(Server, Noise(20 * 44100));
  TProgram program;
  StartHearing(program);
  ASSERT_EQ(Server.Pactl({"load-module", "module-null-sink", "sink_name=other", "format=u8", "rate=44100", "channels=1"}),
            0);
  TSourceRecorder other(Server, "other.monitor");
  ASSERT_EQ(SinkOfOnlyPlayback(), SinkIndex("speaker"));
  const auto picked = TClock::now();
  ASSERT_EQ(Server.Pactl({"set-default-sink", "other"}), 0);
  ASSERT_TRUE(WaitFor([&] { return Sounds(other); }, 3000ms)) << "the new default speaker plays nothing";
  std::printf("%s: the new default speaker sounded %.0f ms after it was picked\n", Server.Name(), MsSince(picked));
  // The server's own word for where the program's one playback stream is: PipeWire moves the
  // test's recorder of the old speaker along with the default, so that cannot tell.
  EXPECT_TRUE(WaitFor([&] { return SinkOfOnlyPlayback() == SinkIndex("other"); })) << "the stream stayed behind";
}

// "Hear" never plays the speaker's own sound back into it: with the speaker's monitor as the
// source, picked by the user or fallen back to as the microphone goes, the speaker falls silent
// and the area says why; the microphone back as the default is heard again without a click.
TEST_F(SoundChangesTest, HearNeverFeedsTheSpeakersOwnSoundBackIntoIt) {
  const std::string paused = "Hear is paused: recording the speaker's own sound";
  struct TCase {
    const char* What;
    std::function<bool()> Leave, Return;
  } cases[] = {
      {"the speaker's monitor picked as the source", [&] { return Server.Pactl({"set-default-source", "speaker.monitor"}) == 0; },
       [&] { return Server.Pactl({"set-default-source", "mic"}) == 0; }},
      {"the microphone unplugged", [&] { return Server.RemoveMicrophone(); }, [&] { return Server.AddMicrophone(); }},
  };
  const auto soundSince = [](TSourceRecorder& speaker, std::size_t from) {
    const auto recorded = speaker.Recorded();
    return SoundingBytes({recorded.begin() + static_cast<std::ptrdiff_t>(from), recorded.end()});
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto feeder = std::make_unique<TMicrophoneFeeder>(Server, SquareWave(30 * 44100));
    TSourceRecorder speaker(Server);
    TProgram program;
    StartHearing(program);
    ASSERT_TRUE(WaitFor([&] { return Sounds(speaker); }, 3000ms)) << "Hear plays nothing";
    ASSERT_TRUE(c.Leave()) << "pactl said: " << Server.LastPactlError();
    ASSERT_TRUE(ListenFor(speaker, 1.0));
    const std::size_t settled = speaker.RecordedBytes();
    ASSERT_TRUE(ListenFor(speaker, 2.0));
    EXPECT_EQ(soundSince(speaker, settled), 0u) << "the speaker plays its own sound again";
    EXPECT_TRUE(AreaShowsNotice(program, paused)) << AreaNoticeSeen(program);
    feeder.reset();
    ASSERT_TRUE(c.Return()) << "pactl said: " << Server.LastPactlError();
    TMicrophoneFeeder again(Server, SquareWave(10 * 44100));
    const std::size_t returned = speaker.RecordedBytes();
    EXPECT_TRUE(WaitFor([&] { return soundSince(speaker, returned) > 4410; }, 3000ms)) << "the microphone is not heard again";
    EXPECT_TRUE(WaitFor([&] { return AreaShowsNoNotice(program); })) << AreaNoticeSeen(program);
    const std::string errors = program.Errors();
    EXPECT_NE(errors.find("Hear is paused"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Hear is no longer paused"), std::string::npos) << errors;
  }
}

// A microphone that stops delivering while capture runs is said once, after a second, and once
// when it delivers again; the display area says so meanwhile.
TEST_F(SoundChangesTest, AMicrophoneThatFallsSilentIsSaidOnceAndItsReturnOnce) {
  TProgram program;
  {
    TMicrophoneFeeder feeder(Server, Noise(2 * 44100));
    program.ClickButton();
    ASSERT_TRUE(WaitFor([&] { return TraceMoves(program); }, 3000ms));
    feeder.Finish();
  }
  std::this_thread::sleep_for(300ms);
  {
    TDrawingCounter drawing(program.Window);
    std::this_thread::sleep_for(300ms);
    if (drawing.Count() > 0) GTEST_SKIP() << Server.Name() << "'s pipe source plays silence when it is not fed";
  }
  const std::string silent = "Microphone Recorder: the microphone has delivered nothing for a second\n";
  ASSERT_TRUE(WaitFor([&] { return program.Errors() == silent; }, 3000ms)) << "said: " << program.Errors();
  EXPECT_TRUE(WaitFor([&] { return AreaShowsNotice(program, "The microphone sends nothing"); }))
      << AreaNoticeSeen(program);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(program.Errors(), silent) << "said again while nothing changed";
  const std::string delivers = "Microphone Recorder: the microphone delivers again\n";
  {
    TMicrophoneFeeder again(Server, Noise(3 * 44100));
    EXPECT_TRUE(WaitFor([&] { return program.Errors() == silent + delivers; }, 3000ms)) << "said: " << program.Errors();
    EXPECT_TRUE(TraceMoves(program));
    EXPECT_TRUE(AreaShowsNoNotice(program)) << AreaNoticeSeen(program);
    again.Finish();
  }
  // Then in bursts, as some network and Bluetooth sources deliver: the window says each silence,
  // and standard error, within the minute, nothing more.
  for (int burst = 0; burst < 4; ++burst) {
    SCOPED_TRACE(burst);
    EXPECT_TRUE(WaitFor([&] { return AreaShowsNotice(program, "The microphone sends nothing"); }, 3000ms))
        << AreaNoticeSeen(program);
    TMicrophoneFeeder next(Server, Noise(44100 / 2));
    EXPECT_TRUE(WaitFor([&] { return AreaShowsNoNotice(program); }, 3000ms)) << AreaNoticeSeen(program);
    next.Finish();
  }
  EXPECT_EQ(program.Errors(), silent + delivers);
}

}  // namespace
