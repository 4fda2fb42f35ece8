// The whole program as a user meets it: started for real on a private X server and a private
// sound server (PulseAudio, or PipeWire as TEST_SOUND_SERVER says), clicked with xdotool, and read
// back from the screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "block_processing.h"
#include "child_process.h"
#include "drawing_counter.h"
#include "microphone_feeder.h"
#include "sound_server.h"
#include "source_recorder.h"
#include "signals.h"
#include "program_window.h"
#include "screenshot_on_failure.h"
#include "x_display.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The row block processing puts sample `b` on in the designed 275-pixel area.
int RoundCoordinateFor(std::uint8_t b) {
  return RoundCoordinate((256 - b) * static_cast<long double>(static_cast<float>(275 / 256.0L)));
}

// The caption once it has stayed the same over `stillLooks` looks `between` apart (every click
// handled), or nothing after `mostLooks` looks.
std::optional<std::vector<std::uint32_t>> CaptionOnceStill(TProgram& program, int stillLooks, TClock::duration between,
                                                           int mostLooks) {
  auto caption = Caption(program.Screen());
  for (int still = 0, looks = 0; still < stillLooks; ++looks) {
    if (looks == mostLooks) return std::nullopt;
    std::this_thread::sleep_for(between);
    const auto now = Caption(program.Screen());
    still = now == caption ? still + 1 : 0;
    caption = now;
  }
  return caption;
}

// Standard error said nothing but that a start during a stop was refused.
void ExpectOnlyRefusals(const std::string& errors) {
  const std::string refusal = "Microphone Recorder: still stopping; press Start again\n";
  for (std::size_t line = 0; line < errors.size(); line += refusal.size())
    ASSERT_EQ(errors.substr(line, refusal.size()), refusal) << "an unexpected error";
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  TXDisplay Display;
  TSoundServer Server;
};

// The same, for what the window does whatever serves the sound: these run on one server only.
class ProgramWindowTest : public ProgramTest {};

TEST_F(ProgramWindowTest, OpensWithItsTitleSizeBlackAreaAndControls) {
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  EXPECT_EQ(RunCommand({"xdotool", "getwindowname", std::to_string(program.Window)}), "Microphone Recorder\n");
  const TScreenImage screen = program.Screen();
  EXPECT_EQ(screen.Width, 570);
  EXPECT_EQ(screen.Height, 293);
  EXPECT_EQ(Count(screen, Black, AreaLeft, AreaTop, AreaWidth, AreaHeight), AreaWidth * AreaHeight) << "the display area is not all black";
  EXPECT_NE(screen.At(AreaLeft - 1, AreaTop + 100), Black);
  EXPECT_NE(screen.At(AreaLeft + AreaWidth, AreaTop + 100), Black);
  EXPECT_NE(screen.At(AreaLeft + 100, AreaTop + AreaHeight), Black);
  EXPECT_GT(CaptionInk(screen), 20) << "the button shows no caption";
  if (HasFailure()) screen.SavePng("program-idle.png");
}

// The X server gone while capturing (it crashed, the session ended): one line of the program's
// own, and out with 1 at once, whatever way the connection failed.
TEST_F(ProgramWindowTest, TheDisplayGoneEndsItWithOneLineAndStatusOne) {
  TMicrophoneFeeder feeder(Server, Noise(10 * 44100));
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  StartHearing(program);
  kill(Display.ServerProcessId(), SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  const int status = program.Process.Wait(2.0);
  std::printf("ended %.0f ms after the X server\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program.Errors(), "Microphone Recorder: lost the display\n");
}

// A request the display refuses (here the answers to a drag whose source window has gone) is
// said in a line, and the program goes on drawing.
TEST_F(ProgramWindowTest, ARefusedRequestIsSaidAndTheProgramGoesOn) {
  TMicrophoneFeeder feeder(Server, Noise(10 * 44100));
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  program.ClickButton();
  DragFromAGoneWindow(program.Window);
  EXPECT_TRUE(WaitFor([&] { return program.Errors().find("X error") != std::string::npos; }))
      << "no X error was said: " << program.Errors();
  EXPECT_TRUE(program.Process.Running()) << program.Errors();
  EXPECT_TRUE(TraceMoves(program));
  const std::string errors = program.Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(errors.rfind("Microphone Recorder: X error ", 0), 0u) << errors;
}

// The desktop knows the program by one name: its window's class, the icon of its streams, and
// its desktop entry's StartupWMClass; the streams carry the entry's id, say in the mixer which is
// the microphone and which "Hear", and have no role, by which the servers would remember their
// devices and volumes together with every other program's of that role.
TEST_F(ProgramTest, ItsWindowAndStreamsCarryTheProgramsOwnName) {
  TMicrophoneFeeder feeder(Server, Noise(10 * 44100));
  TProgram program;
  EXPECT_EQ(RunCommand({"xprop", "-id", std::to_string(program.Window), "WM_CLASS"}),
            "WM_CLASS(STRING) = \"microphone-recorder\", \"microphone-recorder\"\n");
  // and its icon, in each size a window list or task switcher shows, none of them scaled by it
  const std::string icons = RunCommand({"xprop", "-len", "1000000", "-id", std::to_string(program.Window), "_NET_WM_ICON"});
  for (const char* size : {"16 x 16", "32 x 32", "48 x 48", "64 x 64", "128 x 128"})
    EXPECT_NE(icons.find(std::string("Icon (") + size + ")"), std::string::npos) << size << " missing";
  StartHearing(program);
  const struct {
    const char* Streams;
    const char* Name;
  } streams[] = {{"source-outputs", "media.name = \"Microphone\""}, {"sink-inputs", "media.name = \"Hear\""}};
  for (const auto& [kind, name] : streams) {
    SCOPED_TRACE(kind);
    const std::string listed = RunCommand({"pactl", "list", kind}, Server.ClientEnvironment());
    for (const char* property :
         {"application.name = \"Microphone Recorder\"", "application.id = \"io.github.microphonerecorder.MicrophoneRecorder\"",
          "application.icon_name = \"microphone-recorder\"", name})
      EXPECT_NE(listed.find(property), std::string::npos) << property << " missing from:\n" << listed;
    EXPECT_EQ(listed.find("media.role"), std::string::npos) << listed;
  }
}

// Without a mouse: Space presses the button that has the focus, Tab moves the focus to "Hear"
// (shown around it) and Space ticks it, Tab goes back to the button past the display area.
TEST_F(ProgramWindowTest, TheKeyboardStartsHearsAndStops) {
  TMicrophoneFeeder feeder(Server, SquareWave(20 * 44100));
  TProgram program;
  const std::string window = std::to_string(program.Window);
  RunCommand({"xdotool", "windowfocus", "--sync", window});
  const auto press = [&](const char* key) { RunCommand({"xdotool", "key", "--clearmodifiers", key}); };
  const auto hearBox = [&] { return ReadWindowPart(program.Window, 26 - 4, 56 - 4, 49 + 8, 17 + 8).Pixels; };
  const auto startCaption = Caption(program.Screen());

  press("space");
  EXPECT_TRUE(WaitFor([&] { return !LimeRows(program.Screen(), AreaWidth, AreaHeight).empty(); })) << "Space did not start";
  EXPECT_NE(Caption(program.Screen()), startCaption);
  const auto unfocused = hearBox();
  press("Tab");
  EXPECT_TRUE(WaitFor([&] { return hearBox() != unfocused; })) << "the focus on \"Hear\" is not shown";
  TSourceRecorder speaker(Server);
  press("space");
  EXPECT_TRUE(WaitFor([&] {
    const auto heard = speaker.Recorded();
    return std::count_if(heard.begin(), heard.end(), [](unsigned char b) { return b != 128; }) > 4410;
  })) << "Space did not tick \"Hear\"";
  press("Tab");
  press("space");
  EXPECT_TRUE(WaitFor([&] { return Caption(program.Screen()) == startCaption; })) << "Space did not stop";
}

TEST_F(ProgramTest, StartShowsTheMicrophoneAsATraceAndStopLeavesItUntilARepaint) {
  TMicrophoneFeeder silence(Server, std::vector<std::uint8_t>(6 * 44100, 128));
  TProgram program;
  const auto startCaption = Caption(program.Screen());
  const auto clicked = TClock::now();
  program.ClickButton();
  ASSERT_TRUE(WaitFor([&] { return !LimeRows(program.Screen(), AreaWidth, AreaHeight).empty(); }, 500ms))
      << "no trace within half a second";
  std::printf("the first trace showed %.0f ms after the click\n",
              std::chrono::duration<double, std::milli>(TClock::now() - clicked).count());
  std::this_thread::sleep_for(300ms);
  TScreenImage screen = program.Screen();
  ASSERT_TRUE(program.Process.Running()) << program.Errors();
  ASSERT_EQ(screen.Width, 570);
  EXPECT_NE(Caption(screen), startCaption) << "the button does not read Stop";
  const auto rows = LimeRows(screen, AreaWidth, AreaHeight);
  ASSERT_EQ(rows.size(), 1u) << "silence is not a flat line";
  EXPECT_EQ(rows.begin()->first, 138) << "silence is not at mid-height";
  EXPECT_EQ(rows.begin()->second, AreaWidth);

  program.ClickButton();
  std::this_thread::sleep_for(300ms);
  screen = program.Screen();
  EXPECT_EQ(Caption(screen), startCaption) << "the button does not read Start";
  EXPECT_EQ(LimeRows(screen, AreaWidth, AreaHeight).size(), 1u) << "the last trace did not stay";
  program.Remap();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(LimeRows(program.Screen(), AreaWidth, AreaHeight).empty()) << "a repaint left the trace";
  EXPECT_EQ(program.Errors(), "");
}

TEST_F(ProgramTest, ASquareWaveRunsNearTheTopAndTheBottom) {
  TMicrophoneFeeder square(Server, SquareWave(6 * 44100));
  TProgram program;
  TScreenshotOnFailure shot(program, "program-square-wave.png");
  program.ClickButton();
  std::this_thread::sleep_for(700ms);
  const TScreenImage screen = program.Screen();
  const auto rows = LimeRows(screen, AreaWidth, AreaHeight);
  const int top = RoundCoordinateFor(250), bottom = RoundCoordinateFor(5);
  ASSERT_TRUE(rows.count(top) && rows.count(bottom)) << "no runs at rows " << top << " and " << bottom;
  EXPECT_GT(rows.at(top), 150);
  EXPECT_GT(rows.at(bottom), 150);
}

// Looked at again and again while a steady tone is captured, the display area always holds a
// trace: the fill and the trace of a block reach the screen together.
TEST_F(ProgramWindowTest, TheTraceNeverBlinksBetweenBlocks) {
  TMicrophoneFeeder feeder(Server, SquareWave(60 * 44100));
  TProgram program;
  // At full-HD size the server takes longer over a fill, which leaves a look more time to fall
  // between a fill and its trace; a strip across the whole area is enough to see the trace in.
  // The screen is that size too: only a window wholly on it can be read back.
  RunCommand({"xdotool", "windowmove", "--sync", std::to_string(program.Window), "0", "0"});
  RunCommand({"xdotool", "windowsize", "--sync", std::to_string(program.Window), "1920", "1080"});
  program.ClickButton();
  const int width = 1920 - AreaLeft - 8;
  const auto traced = [&] {
    const TScreenImage strip = ReadWindowPart(program.Window, AreaLeft + width / 2 - 8, AreaTop, 16, 1080 - 18);
    return std::any_of(strip.Pixels.begin(), strip.Pixels.end(), [](std::uint32_t pixel) { return pixel == Lime; });
  };
  ASSERT_TRUE(WaitFor(traced)) << "no trace";
  const int looks = 3000;
  int blank = 0;
  for (int look = 0; look < looks; ++look) blank += !traced();
  std::printf("%s: %d of %d looks at the area found no trace\n", Server.Name(), blank, looks);
  EXPECT_EQ(blank, 0);
}

// While nobody can see the window, hidden or covered by another, blocks are still processed and
// played but nothing is drawn; once it shows again, blocks draw again.
TEST_F(ProgramWindowTest, NothingIsDrawnWhileTheWindowCannotBeSeen) {
  TMicrophoneFeeder feeder(Server, SquareWave(30 * 44100));
  TProgram program;
  StartHearing(program);
  const std::string window = std::to_string(program.Window);
  struct TCase {
    const char* How;
    std::function<std::unique_ptr<TCoveringWindow>()> Hide;
    std::function<void()> Show;
  };
  std::unique_ptr<TCoveringWindow> cover;
  const TCase cases[] = {
      {"hidden", [&] { RunCommand({"xdotool", "windowunmap", "--sync", window}); return nullptr; },
       [&] { RunCommand({"xdotool", "windowmap", "--sync", window}); }},
      {"covered", [&] { return std::make_unique<TCoveringWindow>(); }, [&] { cover.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.How);
    cover = c.Hide();
    std::this_thread::sleep_for(200ms);  // a block drawn before the server said so may still come
    TSourceRecorder speaker(Server);
    std::size_t drawn = 0;
    {
      TDrawingCounter counter(program.Window);
      std::this_thread::sleep_for(1s);
      drawn = counter.Count();
    }
    const auto heard = speaker.Recorded();
    const auto sounding = std::count_if(heard.begin(), heard.end(), [](unsigned char b) { return b != 128; });
    std::printf("%s: %s for 1 s: %zu drawing requests; %ld sounding bytes reached the speaker\n", Server.Name(), c.How,
                drawn, static_cast<long>(sounding));
    EXPECT_EQ(drawn, 0u) << "drawn while nobody could see it";
    EXPECT_GT(sounding, 20000) << "blocks were not played";
    TDrawingCounter counter(program.Window);
    c.Show();
    EXPECT_TRUE(WaitFor([&] { return counter.Count() > 0 && !LimeRows(program.Screen(), AreaWidth, AreaHeight).empty(); }))
        << "blocks did not draw once the window showed again";
  }
}

TEST_F(ProgramWindowTest, AResizeWhileCapturingRescalesTheNextTraces) {
  TMicrophoneFeeder silence(Server, std::vector<std::uint8_t>(8 * 44100, 128));
  TProgram program;
  TScreenshotOnFailure shot(program, "program-resized.png");
  program.ClickButton();
  std::this_thread::sleep_for(300ms);
  RunCommand({"xdotool", "windowsize", "--sync", std::to_string(program.Window), "800", "400"});
  std::this_thread::sleep_for(400ms);
  const TScreenImage screen = program.Screen();
  ASSERT_EQ(screen.Width, 800);
  const auto rows = LimeRows(screen, 800 - 104, 400 - 18);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->first, (400 - 18) / 2);
  EXPECT_EQ(rows.begin()->second, 800 - 104) << "the trace does not span the new width";
}

TEST_F(ProgramTest, HearPlaysTheMicrophoneUntilItIsUnticked) {
  const auto fed = Noise(12 * 44100, 99);
  TMicrophoneFeeder feeder(Server, fed);
  TSourceRecorder speaker(Server);
  TProgram program;
  program.ClickButton();
  std::this_thread::sleep_for(500ms);
  const auto beforeHear = speaker.Recorded();
  EXPECT_EQ(std::count(beforeHear.begin(), beforeHear.end(), 128), static_cast<std::ptrdiff_t>(beforeHear.size()))
      << "sound before Hear was ticked";
  const auto ticked = TClock::now();
  program.ClickHear();
  // An idle null sink may still be following a lower latency: wait for the sound to come.
  ASSERT_TRUE(WaitFor([&] { return SoundingBytes(speaker.Recorded()) > 4410; }, 3000ms)) << "Hear plays nothing";
  std::printf("the speaker sounded %.0f ms after Hear was ticked\n",
              std::chrono::duration<double, std::milli>(TClock::now() - ticked).count());
  std::this_thread::sleep_for(1000ms);
  auto heard = speaker.Recorded();
  if (Server.ByteExact()) {
    // Some 32 bytes from the middle of what was heard are somewhere in what was fed.
    const std::vector<std::uint8_t> probe(heard.end() - 22050, heard.end() - 22050 + 32);
    EXPECT_TRUE(FindStart(fed, probe)) << "what the speaker plays is not the microphone";
  } else {  // resampled on the way: the last second sounds throughout
    EXPECT_LT(std::count(heard.end() - 44100, heard.end(), 128), 44100 / 20) << "the speaker is not playing";
  }
  const std::size_t atUntick = heard.size();
  program.ClickHear();
  std::this_thread::sleep_for(500ms);
  const std::size_t settled = speaker.Recorded().size();
  std::this_thread::sleep_for(1000ms);
  heard = speaker.Recorded();
  EXPECT_EQ(std::count(heard.begin() + static_cast<std::ptrdiff_t>(settled), heard.end(), 128),
            static_cast<std::ptrdiff_t>(heard.size() - settled))
      << "the speaker goes on after Hear was unticked";
  std::size_t lastSound = atUntick;
  for (std::size_t i = atUntick; i < settled; ++i)
    if (heard[i] != 128) lastSound = i;
  std::printf("%s: silence %.0f ms after Hear was unticked (the click and the screen included)\n", Server.Name(),
              (lastSound - atUntick) * 1000.0 / 44100);
}

TEST_F(ProgramTest, ClosingWhileCapturingEndsTheProgramCleanly) {
  TMicrophoneFeeder feeder(Server, Noise(6 * 44100));
  TProgram program;
  StartHearing(program);
  EXPECT_EQ(EndsWhenClosed(program, AskToClose, "the close"), 0);
}

TEST_F(ProgramTest, QuickClicksEndWithCaptionAndCaptureInAgreement) {
  TMicrophoneFeeder feeder(Server, Noise(10 * 44100));
  TProgram program;
  const auto startCaption = Caption(program.Screen());
  for (int click = 0; click < 20; ++click) program.ClickButton();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(program.Process.Running()) << "the program died";
  const TScreenImage first = program.Screen();
  std::this_thread::sleep_for(300ms);
  const TScreenImage second = program.Screen();
  const bool traceMoves = first.Pixels != second.Pixels;
  const bool readsStop = Caption(second) != startCaption;
  std::printf("after twenty clicks the button reads %s and the trace %s\n", readsStop ? "Stop" : "Start",
              traceMoves ? "moves" : "stands");
  EXPECT_EQ(readsStop, traceMoves);
}

// Bursts of Start and Stop while blocks arrive and "Hear" is ticked, as an impatient user clicks
// (four clicks 20 to 150 ms apart): once the burst has been handled, one more click is answered,
// by a caption that changes or by the line that refuses a start during a stop, and at the end a
// close ends the program promptly.
TEST_F(ProgramTest, BurstsOfStartAndStopWhileHearingNeverFreezeTheWindow) {
  TMicrophoneFeeder feeder(Server, Noise(120 * 44100));
  TProgram program;
  StartHearing(program);
  const int bursts = 30;
  std::mt19937 random(15);
  std::uniform_int_distribution<int> pauseMs(20, 150);
  const auto said = [&] {
    const std::string errors = program.Errors();
    return std::count(errors.begin(), errors.end(), '\n');
  };
  for (int burst = 0; burst < bursts; ++burst) {
    for (int click = 0; click < 4; ++click) {
      program.ClickButton();
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    }
    // The caption unchanged over 300 ms, longer than any pause of a burst: every click handled.
    const auto still = CaptionOnceStill(program, 3, 100ms, 100);
    ASSERT_TRUE(still) << "the caption kept changing after burst " << burst;
    const auto caption = *still;
    const auto lines = said();
    program.ClickButton();
    ASSERT_TRUE(WaitFor([&] { return Caption(program.Screen()) != caption || said() > lines; }, 3000ms))
        << "the window stopped answering after burst " << burst;
  }
  const auto closed = TClock::now();
  AskToClose(program.Window);
  const int status = program.Process.Wait(1.0);
  std::printf("%s: %d bursts; the program ended %.0f ms after the close\n", Server.Name(), bursts,
              std::chrono::duration<double, std::milli>(TClock::now() - closed).count());
  EXPECT_EQ(status, 0) << "the program did not end within a second of the close";
  ExpectOnlyRefusals(program.Errors());
}

TEST_F(ProgramTest, AMicrophoneUnpluggedWhileHeardLeavesTheProgramUsableAndItsReturnWorks) {
  TMicrophoneFeeder feeder(Server, SquareWave(20 * 44100));
  TProgram program;
  const auto startCaption = Caption(program.Screen());
  StartHearing(program);
  ASSERT_TRUE(Server.RemoveMicrophone()) << "pactl said: " << Server.LastPactlError();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(program.Process.Running()) << "the program died with the microphone";
  const auto clicked = TClock::now();
  program.ClickButton();
  ASSERT_TRUE(WaitFor([&] { return Caption(program.Screen()) == startCaption; }, 3000ms)) << "Stop did not return; " << program.Stacks();
  std::printf("%s: the button read Start %.0f ms after the click; said: \"%s\"\n", Server.Name(),
              std::chrono::duration<double, std::milli>(TClock::now() - clicked).count(), program.Errors().c_str());
  std::this_thread::sleep_for(1500ms);  // past the stop's bound: its last block, if any, is drawn
  // At most the fallback to the speaker's monitor, and "Hear" paused and no longer.
  const std::string said = program.Errors();
  EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 3) << said;
  program.Remap();
  EXPECT_TRUE(WaitFor([&] { return LimeRows(program.Screen(), AreaWidth, AreaHeight).empty(); })) << "the window no longer repaints";

  ASSERT_TRUE(Server.AddMicrophone());
  TMicrophoneFeeder again(Server, SquareWave(6 * 44100));
  program.ClickButton();
  const int top = RoundCoordinateFor(250);
  EXPECT_TRUE(WaitFor([&] { return LimeRows(program.Screen(), AreaWidth, AreaHeight).count(top) == 1; }))
      << "Start does not show the microphone that came back";
  EXPECT_TRUE(program.Process.Running());
}

// Real start/stop cycles as fast as a user could click (300 on PulseAudio, 100 on each PipeWire
// run): memory stays flat, so a leak of a kilobyte a cycle shows in PulseAudio's 250 cycles after
// the first 50, and caption and capture agree at the end. A click that comes while a stop still
// waits for its last block is refused with a line, and not counted. The program's memory is
// judged only where no sanitizer keeps freed memory aside.
TEST_F(ProgramTest, StartStopCyclesLeaveNoLeakAndCaptionAndCaptureAgree) {
  TMicrophoneFeeder feeder(Server, Noise(300 * 44100));
  // Each Start makes a sound connection with threads of its own, and malloc gives new threads
  // arenas of their own (up to eight a processor), each keeping what it held: two arenas, so
  // that what grows is a leak (natively 100 kB over 1,000 cycles with two, 200 kB over 200 without).
  TProgram program({"MALLOC_ARENA_MAX=2"});
  const auto startCaption = Caption(program.Screen());
  // Fewer through PipeWire's pulse server, whose cycles are slow.
  const int wanted = Server.IsPipeWire() && !Server.IsNative() ? 100 : 300;
  int clicks = 0;
  const auto refused = [&] {
    const std::string said = program.Errors();
    return static_cast<int>(std::count(said.begin(), said.end(), '\n'));
  };
  const auto started = TClock::now();
  long settled = 0;
  while ((clicks - refused()) / 2 < wanted && program.Process.Running()) {
    const int batch = 2 * std::min(50, wanted - (clicks - refused()) / 2);
    program.ClickButton(batch, 20);
    clicks += batch;
    // Once a third of the cycles are done, what the first made is in use again.
    if (!settled && (clicks - refused()) / 2 >= wanted / 3) settled = program.PrivateResidentKb();
  }
  // The clicks are all sent; wait until the program has handled them.
  ASSERT_TRUE(CaptionOnceStill(program, 5, 200ms, 1000)) << "the caption kept changing";
  const long atEnd = program.PrivateResidentKb();
  ASSERT_TRUE(program.Process.Running()) << "the program died";
  std::printf("%s: %d start/stop cycles (%d clicks, %d refused during a stop) in %.1f s; resident memory %ld kB "
              "after the first third, %ld kB at the end (its own, not shared)\n",
              Server.Name(), (clicks - refused()) / 2, clicks, refused(),
              std::chrono::duration<double>(TClock::now() - started).count(), settled, atEnd);
  ExpectOnlyRefusals(program.Errors());
  if (!InstrumentedProgram) {
    EXPECT_LT(atEnd - settled, 250) << "its own resident memory grew";
  }
  const TScreenImage first = program.Screen();
  std::this_thread::sleep_for(300ms);
  const bool traceMoves = first.Pixels != program.Screen().Pixels;
  EXPECT_EQ(Caption(first) != startCaption, traceMoves) << "caption and capture disagree";
}

TEST_F(ProgramWindowTest, WithoutASoundServerTheWindowOpensAndStartSaysWhy) {
  TProgram program({"PULSE_SERVER=unix:/nonexistent/native"});
  ASSERT_NE(program.Window, 0u) << "no window without a sound server";
  // Said at start, before anything is clicked, as in the window.
  ASSERT_EQ(ClickStartWithoutAServer(program, 5000ms), "");
  std::this_thread::sleep_for(1200ms);  // time for more lines, from the attempts twice a second, which must not come
  EXPECT_EQ(program.Errors(), NoServerLine + MicrophoneRefusedLine);
  EXPECT_TRUE(program.Process.Running());
}

// On a denser screen (the X server and Xft.dpi at 120 to 288 dots per inch, as a scaled desktop
// sets them) the window is laid out larger by that factor: its client area, the display area's
// edges and the button's place; the trace still runs across the whole area, one pixel thin.
TEST(ProgramOnADenseScreen, IsLaidOutLargerByTheDensityAndTracesTheWholeArea) {
  for (int dpi : {96, 120, 144, 192, 288}) {
    SCOPED_TRACE(testing::Message() << dpi << " dpi");
    TXDisplay display(dpi);
    TSoundServer server;
    TMicrophoneFeeder feeder(server, std::vector<unsigned char>(10 * 44100, 128));
    TProgram program({}, dpi / 96.0);
    const int left = program.Scaled(AreaLeft), top = program.Scaled(AreaTop);
    const int width = program.Scaled(AreaWidth), height = program.Scaled(AreaHeight);
    TScreenImage screen = program.Screen();
    ASSERT_EQ(screen.Width, program.Scaled(570));
    ASSERT_EQ(screen.Height, program.Scaled(293));
    struct TProbe {
      const char* Where;
      int X, Y;
      bool Black;
    } probes[] = {
        {"top-left corner of the area", left, top, true},
        {"bottom-right corner of the area", left + width - 1, top + height - 1, true},
        {"left of the area", left - 1, top + height / 2, false},
        {"right of the area", left + width, top + height / 2, false},
        {"above the area", left + width / 2, top - 1, false},
        {"below the area", left + width / 2, top + height, false},
    };
    for (const auto& probe : probes) EXPECT_EQ(screen.At(probe.X, probe.Y) == Black, probe.Black) << probe.Where;

    program.ClickButton();  // at the button's scaled centre
    // Silence is a flat trace on the middle row of the area, across all of it.
    const int middle = RoundCoordinate(128 * static_cast<long double>(static_cast<float>(height / 256.0L)));
    const auto limeAt = [&](const TScreenImage& image, int row) {
      int count = 0;
      for (int x = left; x < left + width; ++x) count += image.At(x, top + row) == Lime;
      return count;
    };
    EXPECT_TRUE(WaitFor([&] { return limeAt(screen = program.Screen(), middle) == width; }))
        << "row " << middle << " holds " << limeAt(screen, middle) << " lime pixels of " << width;
    EXPECT_EQ(limeAt(screen, middle - 1) + limeAt(screen, middle + 1), 0) << "the trace is more than a pixel thick";
  }
}

// --help and --version answer without a display; any other argument is refused in one line.
TEST(ProgramCommandLine, HelpAndVersionAnswerWithoutADisplayAndAnythingElseIsRefused) {
  struct TCase {
    std::vector<std::string> Arguments;
    int Status;
    const char* Output;  // the start of standard output
    const char* Errors;  // all of standard error
  } cases[] = {
      {{"--help"}, 0, "Usage: microphone-recorder [-h | --help | --version]\n", ""},
      {{"-h"}, 0, "Usage: microphone-recorder [-h | --help | --version]\n", ""},
      {{"--version"}, 0, "microphone-recorder 0.1\n", ""},
      {{"--bogus"}, 2, "", "Microphone Recorder: unknown argument \"--bogus\" (see --help)\n"},
      {{"-x"}, 2, "", "Microphone Recorder: unknown argument \"-x\" (see --help)\n"},
      {{"--help", "--version"}, 2, "", "Microphone Recorder: --version cannot go with --help (see --help)\n"},
      {{"--version", "-h"}, 2, "", "Microphone Recorder: -h cannot go with --version (see --help)\n"},
      {{"--version", "extra"}, 2, "", "Microphone Recorder: unknown argument \"extra\" (see --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.front());
    std::vector<std::string> argv{PROGRAM_PATH};
    argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
    int status = -1;
    const std::string output = RunCommand(argv, {"DISPLAY=:987"}, &status);
    EXPECT_EQ(status, c.Status);
    if (*c.Output) {
      EXPECT_EQ(output.substr(0, std::string(c.Output).size()), c.Output);
    } else {
      EXPECT_EQ(output, "");
    }
    EXPECT_EQ(RunCommand(argv, {"DISPLAY=:987"}, nullptr, 10.0, TChildProcess::TCollect::StandardError), c.Errors);
  }
}

// As for any tool, an answer lost to a full disk is a failure, said in one line.
TEST(ProgramCommandLine, AnAnswerThatCannotBeWrittenFails) {
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    int status = -1;
    const std::string errors = RunCommand({"/bin/sh", "-c", std::string("exec \"$0\" ") + argument + " > /dev/full", PROGRAM_PATH},
                                          {"DISPLAY=:987"}, &status, 10.0, TChildProcess::TCollect::StandardError);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, "Microphone Recorder: write error: No space left on device\n");
  }
}

TEST(ProgramWithoutDisplay, SaysSoInOneLineAndFails) {
  TChildProcess program({PROGRAM_PATH}, {"DISPLAY=:987"}, TChildProcess::TCollect::StandardError);
  EXPECT_EQ(program.Wait(5.0), 1);
  const auto errors = program.Output();
  EXPECT_EQ(std::string(errors.begin(), errors.end()), "Microphone Recorder: cannot open display \":987\"\n");
}

}  // namespace
