// The line the display area shows while something keeps the program from recording or playing:
// it appears while its cause holds, read from the screen, and goes when the cause goes. The
// lines on standard error are the sound changes tests' business.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "drawing_counter.h"
#include "notice_reading.h"
#include "program_window.h"
#include "signals.h"
#include "sound_server.h"
#include "x_display.h"

namespace {

using namespace std::chrono_literals;

const std::string NoServer = "No sound server: waiting for one";
const std::string NotAnswering = "The sound server does not answer: trying again";
const std::string Lost = "Lost the sound server: reconnecting";
const std::string Silent = "The microphone sends nothing";
const std::string Monitor = "Recording a speaker's monitor: no microphone found";

class NoticesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  static bool Shows(const TProgram& program, const std::string& notice) {
    return ShowsNotice(program.Screen(), notice, AreaLeft, AreaTop, 466, 275, 11);
  }
  static bool ShowsNone(const TProgram& program) {
    return NoticeInkWidth(program.Screen(), AreaLeft, AreaTop, 466, 275) == 0;
  }
  // What the area holds instead, for a failure's message.
  static std::string Seen(const TProgram& program) {
    return "ink " + std::to_string(NoticeInkWidth(program.Screen(), AreaLeft, AreaTop, 466, 275)) +
           " pixels wide; said: " + const_cast<TProgram&>(program).Errors();
  }
  static bool TraceMoves(const TProgram& program) {
    const TScreenImage first = program.Screen();
    std::this_thread::sleep_for(150ms);
    const TScreenImage second = program.Screen();
    return !LimeRows(second, 466, 275).empty() && first.Pixels != second.Pixels;
  }

  TXDisplay Display;
  TSoundServer Server;
};

TEST_F(NoticesTest, WithoutAServerTheAreaSaysItWaitsAndTheLineGoesWhenOneIsUp) {
  Server.Kill();
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  EXPECT_TRUE(WaitFor([&] { return Shows(program, NoServer); }, 3000ms)) << Seen(program);
  program.ClickButton();  // refused: the line stays
  EXPECT_TRUE(WaitFor([&] { return !program.Errors().empty(); }, 3000ms));
  EXPECT_TRUE(Shows(program, NoServer)) << Seen(program);
  Server.Start();
  EXPECT_TRUE(WaitFor([&] { return ShowsNone(program); }, 3000ms)) << Seen(program);
}

TEST_F(NoticesTest, AServerThatNeverAnswersIsSaidSo) {
  TMuteServer mute;
  TProgram program({"PULSE_SERVER=" + mute.PulseServer()});
  ASSERT_NE(program.Window, 0u);
  EXPECT_TRUE(WaitFor([&] { return Shows(program, NotAnswering); }, 4000ms)) << Seen(program);
}

TEST_F(NoticesTest, AServerLostWhileCapturingIsSaidUntilItIsBackAndTheTraceMovesAgain) {
  TMicrophoneFeeder feeder(Server, Noise(20 * 44100));
  TProgram program;
  program.ClickButton();
  ASSERT_TRUE(WaitFor([&] { return TraceMoves(program); }, 3000ms));
  EXPECT_TRUE(ShowsNone(program)) << Seen(program);
  Server.Kill();
  EXPECT_TRUE(WaitFor([&] { return Shows(program, Lost); }, 3000ms)) << Seen(program);
  Server.Start();
  TMicrophoneFeeder again(Server, Noise(10 * 44100));
  EXPECT_TRUE(WaitFor([&] { return TraceMoves(program) && ShowsNone(program); }, 5000ms)) << Seen(program);
}

TEST_F(NoticesTest, ASilentMicrophoneIsSaidUntilItDeliversAgain) {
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
  EXPECT_TRUE(WaitFor([&] { return Shows(program, Silent); }, 3000ms)) << Seen(program);
  TMicrophoneFeeder again(Server, Noise(5 * 44100));
  EXPECT_TRUE(WaitFor([&] { return TraceMoves(program) && ShowsNone(program); }, 3000ms)) << Seen(program);
}

// On a desktop without a microphone the default source is a speaker's monitor: the line stays
// under the trace while blocks come, and goes when a microphone is the default again.
TEST_F(NoticesTest, ASpeakersMonitorAsTheSourceIsSaidUnderTheTrace) {
  TMicrophoneFeeder feeder(Server, Noise(20 * 44100));
  ASSERT_EQ(Server.Pactl({"set-default-source", "speaker.monitor"}), 0);
  TProgram program;
  program.ClickButton();
  EXPECT_TRUE(WaitFor([&] { return Shows(program, Monitor); }, 3000ms)) << Seen(program);
  {
    // A monitor of a silent speaker gives a flat trace: blocks are told by the drawing. An idle
    // null sink may take a while to follow the stream's latency.
    TDrawingCounter drawing(program.Window);
    EXPECT_TRUE(WaitFor([&] { return drawing.Count() > 5; }, 5000ms)) << "no blocks drawn; " << Seen(program);
  }
  EXPECT_FALSE(LimeRows(program.Screen(), 466, 275).empty()) << "no trace";
  EXPECT_TRUE(Shows(program, Monitor)) << "the blocks wipe the line out; " << Seen(program);
  EXPECT_NE(program.Errors().find("a speaker's monitor"), std::string::npos) << program.Errors();
  ASSERT_EQ(Server.Pactl({"set-default-source", "mic"}), 0);
  EXPECT_TRUE(WaitFor([&] { return ShowsNone(program); }, 3000ms)) << Seen(program);
}

}  // namespace
