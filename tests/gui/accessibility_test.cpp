// The program as a screen reader meets it: on a private session bus with the desktop's
// accessibility bus, read and worked through AT-SPI as a screen reader reads and works it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "accessibility_bus.h"
#include "microphone_feeder.h"
#include "program_window.h"
#include "signals.h"
#include "sound_server.h"
#include "source_recorder.h"
#include "x_display.h"

namespace {

using namespace std::chrono_literals;
const std::string App = "Microphone Recorder";

// A session bus that takes every connection and never says a word, as a stuck daemon or one on a
// swapping machine: the connection is made, its authentication never answered.
class TWedgedBus {
 public:
  TWedgedBus() {
    char pattern[] = "/tmp/mrec-wedged-bus-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make the wedged bus's folder");
    Dir = pattern;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (Dir + "/bus").c_str(), sizeof address.sun_path - 1);
    Socket = socket(AF_UNIX, SOCK_STREAM, 0);
    if (Socket < 0 || bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(Socket, 16) != 0)
      throw std::runtime_error("cannot listen as the wedged bus");
  }
  ~TWedgedBus() {
    close(Socket);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  std::vector<std::string> ClientEnvironment() const { return {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + Dir + "/bus"}; }

 private:
  std::string Dir;
  int Socket = -1;
};

class AccessibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  std::vector<std::string> ProgramEnvironment(const TAccessibilityBus& bus) { return bus.ClientEnvironment(); }
  // The program's tree as a screen reader reads it, once the program is on the bus.
  std::string Tree(const TAccessibilityBus& bus) {
    std::string tree;
    WaitFor([&] {
      int status = -1;
      tree = bus.Probe({"tree", App}, &status);
      return status == 0;
    }, 5000ms);
    return tree;
  }

  TXDisplay Display;
  TSoundServer Server;
};

TEST_F(AccessibilityTest, AScreenReaderReadsTheWindowAndItsTwoControls) {
  TAccessibilityBus bus;
  TProgram program(bus.ClientEnvironment());
  ASSERT_NE(program.Window, 0u);
  std::printf("window shown %.0f ms after the start, the accessibility bus listening\n",
              std::chrono::duration<double, std::milli>(program.StartUp).count());
  EXPECT_EQ(Tree(bus),
            "application|Microphone Recorder||\n"
            "  frame|Microphone Recorder|showing|\n"
            "    drawing area|Display area|showing|\n"
            "    push button|Start|showing|click\n"
            "    check box|Hear|showing|click\n");
  AskToClose(program.Window);
  EXPECT_EQ(program.Process.Wait(2.0), 0) << "the program did not end cleanly with the bridge";
  EXPECT_EQ(program.Errors(), "");
}

TEST_F(AccessibilityTest, TheButtonsActionStartsCaptureAndItsNewNameIsAnnounced) {
  TAccessibilityBus bus;
  TMicrophoneFeeder feeder(Server, Noise(20 * 44100));
  TProgram program(bus.ClientEnvironment());
  ASSERT_FALSE(Tree(bus).empty());
  EXPECT_EQ(bus.Probe({"watch", App, "Start", "Stop"}), "name Stop\n");
  EXPECT_TRUE(WaitFor([&] { return TraceMoves(program); }, 3000ms)) << "the action started no capture";
  EXPECT_NE(Tree(bus).find("push button|Stop|showing|click"), std::string::npos) << Tree(bus);
}

TEST_F(AccessibilityTest, TheCheckBoxsActionTicksHearAndItsStateSaysSo) {
  TAccessibilityBus bus;
  TMicrophoneFeeder feeder(Server, Noise(20 * 44100));
  TSourceRecorder speaker(Server);
  TProgram program(bus.ClientEnvironment());
  ASSERT_FALSE(Tree(bus).empty());
  program.ClickButton();
  EXPECT_EQ(bus.Probe({"watch", App, "Hear", "Hear"}), "checked Hear\n");
  EXPECT_TRUE(WaitFor([&] { return SoundingBytes(speaker.Recorded()) > 4410; }, 3000ms)) << "Hear plays nothing";
  EXPECT_NE(Tree(bus).find("check box|Hear|checked,showing|click"), std::string::npos) << Tree(bus);
}

// The keyboard moves the focus from the button to "Hear": a screen reader hears where it went.
TEST_F(AccessibilityTest, AFocusMovedByTheKeyboardIsAnnounced) {
  TAccessibilityBus bus;
  TProgram program(bus.ClientEnvironment());
  ASSERT_FALSE(Tree(bus).empty());
  RunCommand({"xdotool", "windowfocus", "--sync", std::to_string(program.Window)});
  EXPECT_EQ(bus.Probe({"focus", App, "Tab", "Hear"}), "focused Hear\n");
}

// People start their screen reader with a key whenever they need it, long after their programs:
// the program joins the accessibility bus then.
TEST_F(AccessibilityTest, AScreenReaderStartedLaterFindsTheProgram) {
  TAccessibilityBus bus(false);
  TProgram program(bus.ClientEnvironment());
  ASSERT_NE(program.Window, 0u);
  std::this_thread::sleep_for(2s);  // the user works a while without one
  int status = -1;
  bus.Probe({"tree", App}, &status);
  EXPECT_NE(status, 0) << "on the accessibility bus before any screen reader started";
  bus.Probe({"screen-reader"}, &status);
  ASSERT_EQ(status, 0) << "the screen reader's status could not be set";
  EXPECT_NE(Tree(bus).find("check box|Hear|showing|click"), std::string::npos) << "the program never joined";
  EXPECT_EQ(program.Errors(), "");
}

// A session bus that never answers keeps nothing waiting: the window paints, Start draws and a
// close ends the program, as without a bus; accessibility is simply off.
TEST_F(AccessibilityTest, ASessionBusThatNeverAnswersHoldsNothingUp) {
  TWedgedBus bus;
  TMicrophoneFeeder feeder(Server, Noise(20 * 44100));
  TProgram program(bus.ClientEnvironment());
  ASSERT_NE(program.Window, 0u);
  EXPECT_TRUE(WaitFor([&] { return Count(program.Screen(), Black, AreaLeft, AreaTop, AreaWidth, AreaHeight) == AreaWidth * AreaHeight; }, 1000ms))
      << "the display area was never painted";
  program.ClickButton();
  EXPECT_TRUE(WaitFor([&] { return TraceMoves(program); }, 1000ms)) << "Start drew nothing";
  AskToClose(program.Window);
  EXPECT_EQ(program.Process.Wait(1.0), 0) << "the close did not end the program";
}

// The common case: a desktop whose accessibility status is off (no screen reader). The program
// starts as it does without any bus, says nothing, and puts nothing on the accessibility bus.
TEST_F(AccessibilityTest, WithNoScreenReaderItStaysOffTheBus) {
  TAccessibilityBus bus(false);
  TProgram program(bus.ClientEnvironment());
  ASSERT_NE(program.Window, 0u);
  std::printf("window shown %.0f ms after the start, no screen reader\n",
              std::chrono::duration<double, std::milli>(program.StartUp).count());
  int status = -1;
  bus.Probe({"tree", App}, &status);
  EXPECT_NE(status, 0) << "the program is on the accessibility bus";
  EXPECT_EQ(program.Errors(), "");
}

}  // namespace
