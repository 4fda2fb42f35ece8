// The whole program under a real window manager (openbox), as on a desktop: the manager places
// and frames the window, enforces its size hints, minimises, restores and closes it, and pings it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "microphone_feeder.h"
#include "program_window.h"
#include "signals.h"
#include "sound_server.h"
#include "source_recorder.h"
#include "window_manager.h"
#include "x_display.h"

namespace {

using namespace std::chrono_literals;

class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  std::string Hints(const TProgram& program) {
    return RunCommand({"xprop", "-id", std::to_string(program.Window), "WM_NORMAL_HINTS"});
  }

  TXDisplay Display;
  TSoundServer Server;
  TWindowManager Manager;
};

// The size hints allow any size, and the next trace fills the larger area.
TEST_F(WindowManagerTest, TheWindowCanBeResizedAndTheTraceFillsTheNewArea) {
  TMicrophoneFeeder feeder(Server, SquareWave(20 * 44100));
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  const std::string hints = Hints(program);
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << "a maximum size: " << hints;
  program.ClickButton();
  RunCommand({"xdotool", "windowsize", std::to_string(program.Window), "800", "500"});
  // The area follows its anchors: 466 x 275 in a 570 x 293 window.
  const int width = AreaWidth + 800 - 570, height = AreaHeight + 500 - 293;
  const bool filled = WaitFor([&] {
    const TScreenImage screen = program.Screen();
    return screen.Width == 800 && screen.Height == 500 &&
           Count(screen, Lime, AreaLeft + AreaWidth, AreaTop, width - AreaWidth, height) > 0 &&
           Count(screen, Lime, AreaLeft, AreaTop + AreaHeight, width, height - AreaHeight) > 0;
  }, 3000ms);
  EXPECT_TRUE(filled) << "the window or its trace did not grow; hints: " << Hints(program);
  EXPECT_EQ(Hints(program).find("maximum size"), std::string::npos) << "a resize fixed the size: " << Hints(program);
}

// The stored position is the program's suggestion, which the manager may improve on; a
// user-specified one would oblige it, and every copy would open on top of the last.
TEST_F(WindowManagerTest, ThePositionIsTheProgramsSuggestionNotTheUsers) {
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  const std::string hints = Hints(program);
  EXPECT_NE(hints.find("program specified location: 190, 114"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("user specified location"), std::string::npos) << hints;
}

// A desktop pings a window to know that its program still responds (else it offers to end it):
// the program says that it takes the ping, and answers it while capturing.
TEST_F(WindowManagerTest, ThePingIsAnsweredWhileCapturing) {
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  const std::string protocols = RunCommand({"xprop", "-id", std::to_string(program.Window), "WM_PROTOCOLS"});
  EXPECT_NE(protocols.find("_NET_WM_PING"), std::string::npos) << protocols;
  EXPECT_NE(protocols.find("WM_DELETE_WINDOW"), std::string::npos) << protocols;
  program.ClickButton();
  EXPECT_TRUE(AnswersPing(program.Window, 1000));
}

// Minimised while "Hear" plays, the speaker plays on; restored, the trace moves again.
TEST_F(WindowManagerTest, MinimisedWhileHeardTheSpeakerPlaysOnAndTheTraceResumesOnRestore) {
  TMicrophoneFeeder feeder(Server, Noise(20 * 44100));
  TSourceRecorder speaker(Server);
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  StartHearing(program);
  ASSERT_TRUE(WaitFor([&] { return SoundingBytes(speaker.Recorded()) > 4410; }, 3000ms)) << "Hear plays nothing";
  const std::string window = std::to_string(program.Window);
  RunCommand({"xdotool", "windowminimize", window});
  ASSERT_TRUE(WaitFor([&] { return !IsWindowViewable(program.Window); }, 3000ms)) << "not minimised";
  const std::size_t minimised = speaker.RecordedBytes();
  ASSERT_TRUE(WaitFor([&] { return speaker.RecordedBytes() >= minimised + 2 * 44100; }, 4000ms));
  const auto heard = speaker.Recorded();
  const std::vector<std::uint8_t> whileMinimised(heard.begin() + static_cast<std::ptrdiff_t>(minimised), heard.end());
  EXPECT_GT(SoundingBytes(whileMinimised), whileMinimised.size() * 9 / 10) << "the speaker went quiet";
  RunCommand({"xdotool", "windowactivate", window});
  ASSERT_TRUE(WaitFor([&] { return IsWindowViewable(program.Window); }, 3000ms)) << "not restored";
  EXPECT_TRUE(WaitFor([&] { return TraceMoves(program); }, 3000ms)) << "no trace after the restore";
}

// Closed by the window manager (its close button, a task bar) while capturing: out with 0.
TEST_F(WindowManagerTest, ClosedThroughTheManagerWhileCapturingItEndsCleanly) {
  TMicrophoneFeeder feeder(Server, Noise(6 * 44100));
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  StartHearing(program);
  EXPECT_EQ(EndsWhenClosed(program, AskWindowManagerToClose, "the manager's close"), 0);
}

}  // namespace

// Shrunk as far as the manager lets a user, the window keeps the button and "Hear" whole (and a
// pixel of the display area), at the desktop's density; it still has no maximum.
TEST(WindowManagerOnADenseScreen, AWindowShrunkToNothingKeepsItsControlsWhole) {
  signal(SIGPIPE, SIG_IGN);
  for (int dpi : {96, 192}) {
    SCOPED_TRACE(testing::Message() << dpi << " dpi");
    TXDisplay display(dpi);
    TSoundServer server;
    TWindowManager manager;
    TProgram program({}, dpi / 96.0);
    ASSERT_NE(program.Window, 0u);
    RunCommand({"xdotool", "windowsize", std::to_string(program.Window), "10", "10"});
    // The least: the box's bottom and the area's margins, each with the form's least margin.
    const int width = program.Scaled(570) - program.Scaled(AreaWidth) + 1, height = program.Scaled(56 + 17 + 9);
    TScreenImage screen;
    EXPECT_TRUE(WaitFor([&] {
      screen = program.Screen();
      return screen.Width == width && screen.Height == height;
    }, 3000ms)) << "the window is " << screen.Width << " x " << screen.Height << ", not " << width << " x " << height;
    EXPECT_GE(screen.Width, program.Scaled(12 + 75)) << "the button is cut";
    EXPECT_GE(screen.Height, program.Scaled(56 + 17)) << "Hear is cut";
    const std::string hints = RunCommand({"xprop", "-id", std::to_string(program.Window), "WM_NORMAL_HINTS"});
    EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  }
}
