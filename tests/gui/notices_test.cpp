// The line the display area shows while something keeps the program from recording or playing:
// it appears while its cause holds, read from the screen, and goes when the cause goes. (A
// microphone falling silent is tried with the sound changes, where its lines on standard error
// are.)

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "drawing_counter.h"
#include "microphone_feeder.h"
#include "mute_server.h"
#include "program_window.h"
#include "signals.h"
#include "sound_server.h"
#include "x_display.h"

namespace {

using namespace std::chrono_literals;

const std::string NoServer = "No sound server: waiting for one";
const std::string NotAnswering = "The sound server does not answer: trying again";
const std::string Lost = "Lost the sound server: reconnecting";
const std::string Monitor = "Recording a speaker's monitor, not a microphone";
const std::string Paused = "Hear is paused: recording the speaker's own sound";

class NoticesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  TXDisplay Display;
  TSoundServer Server;
};

TEST_F(NoticesTest, WithoutAServerTheAreaSaysItWaitsAndTheLineGoesWhenOneIsUp) {
  Server.Kill();
  TProgram program;
  ASSERT_NE(program.Window, 0u);
  EXPECT_TRUE(WaitFor([&] { return AreaShowsNotice(program, NoServer); }, 3000ms)) << AreaNoticeSeen(program);
  program.ClickButton();  // refused: the line stays
  EXPECT_TRUE(WaitFor([&] { return !program.Errors().empty(); }, 3000ms));
  EXPECT_TRUE(AreaShowsNotice(program, NoServer)) << AreaNoticeSeen(program);
  Server.Start();
  EXPECT_TRUE(WaitFor([&] { return AreaShowsNoNotice(program); }, 3000ms)) << AreaNoticeSeen(program);
}

TEST_F(NoticesTest, AServerThatNeverAnswersIsSaidSo) {
  TMuteServer mute;
  TProgram program({"PULSE_SERVER=" + mute.PulseServer()});
  ASSERT_NE(program.Window, 0u);
  EXPECT_TRUE(WaitFor([&] { return AreaShowsNotice(program, NotAnswering); }, 4000ms)) << AreaNoticeSeen(program);
}

TEST_F(NoticesTest, AServerLostWhileCapturingIsSaidUntilItIsBackAndTheTraceMovesAgain) {
  TMicrophoneFeeder feeder(Server, Noise(20 * 44100));
  TProgram program;
  program.ClickButton();
  ASSERT_TRUE(WaitFor([&] { return TraceMoves(program); }, 3000ms));
  EXPECT_TRUE(AreaShowsNoNotice(program)) << AreaNoticeSeen(program);
  Server.Kill();
  EXPECT_TRUE(WaitFor([&] { return AreaShowsNotice(program, Lost); }, 3000ms)) << AreaNoticeSeen(program);
  Server.Start();
  TMicrophoneFeeder again(Server, Noise(10 * 44100));
  EXPECT_TRUE(WaitFor([&] { return TraceMoves(program) && AreaShowsNoNotice(program); }, 5000ms))
      << AreaNoticeSeen(program);
}

// On a desktop without a microphone the default source is a speaker's monitor, and a user may
// pick one: the line stays under the trace while blocks come, and goes when a microphone is the
// default again. Another speaker's monitor is only said; the very speaker "Hear" plays to is a
// loop, and "Hear" is paused.
TEST_F(NoticesTest, ASpeakersMonitorAsTheSourceIsSaidUnderTheTrace) {
  ASSERT_EQ(Server.Pactl({"load-module", "module-null-sink", "sink_name=other", "format=u8", "rate=44100", "channels=1"}), 0);
  ASSERT_EQ(Server.Pactl({"set-default-sink", "speaker"}), 0);
  const struct {
    const char* Source;
    const std::string& Notice;
  } cases[] = {{"other.monitor", Monitor}, {"speaker.monitor", Paused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    ASSERT_EQ(Server.Pactl({"set-default-source", c.Source}), 0);
    TProgram program;
    program.ClickButton();
    EXPECT_TRUE(WaitFor([&] { return AreaShowsNotice(program, c.Notice); }, 3000ms)) << AreaNoticeSeen(program);
    {
      // A monitor of a silent speaker gives a flat trace: blocks are told by the drawing. An idle
      // null sink may take a while to follow the stream's latency.
      TDrawingCounter drawing(program.Window);
      EXPECT_TRUE(WaitFor([&] { return drawing.Count() > 5; }, 5000ms)) << "no blocks drawn; " << AreaNoticeSeen(program);
    }
    EXPECT_FALSE(LimeRows(program.Screen(), AreaWidth, AreaHeight).empty()) << "no trace";
    EXPECT_TRUE(AreaShowsNotice(program, c.Notice)) << "the blocks wipe the line out; " << AreaNoticeSeen(program);
    EXPECT_NE(program.Errors().find("a speaker's monitor, not a microphone"), std::string::npos) << program.Errors();
    ASSERT_EQ(Server.Pactl({"set-default-source", "mic"}), 0);
    EXPECT_TRUE(WaitFor([&] { return AreaShowsNoNotice(program); }, 3000ms)) << AreaNoticeSeen(program);
  }
}

}  // namespace
