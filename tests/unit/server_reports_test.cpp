// What a back end says when its server goes and comes back: each change once, however
// many devices have a connection of their own.

#include <gtest/gtest.h>

#include <string>

#include "server_reports.h"
#include "trouble_lines.h"
#include "wave_audio_client.h"
#include "wave_audio_trouble.h"

namespace {

const std::string Lost = "Recorder: lost the sound server (Connection terminated); reconnecting\n";
const std::string Back = "Recorder: the sound server is back\n";

class ServerReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WaveAudioSetClient({"Recorder", "", ""});
    ForgetSaidTroubles();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    ConnectionClosed(&Capture);
    ConnectionClosed(&Playback);
    if (Capturing) testing::internal::GetCapturedStderr();
    WaveAudioSetClient({});
  }
  std::string Said() {
    Capturing = false;
    return testing::internal::GetCapturedStderr();
  }

  int Capture = 0, Playback = 0;  // two connections, by address
  bool Capturing = true;
};

TEST_F(ServerReportsTest, BothDevicesLosingAndRegainingTheServerSayEachChangeOnce) {
  ConnectionLost(&Playback, "Connection terminated");
  ConnectionLost(&Capture, "Connection terminated");
  ConnectionLost(&Capture, "Connection terminated");  // a failed attempt of one already without it
  ConnectionBack(&Capture);
  ConnectionBack(&Playback);
  ConnectionBack(&Playback);
  EXPECT_EQ(Said(), Lost + Back);
}

// A later loss, within the minute, is shown in the window but not said again.
TEST_F(ServerReportsTest, ADeviceClosedWhileWaitingIsNotWaitedForAndALaterLossIsHeld) {
  ConnectionLost(&Capture, "Connection terminated");
  ConnectionLost(&Playback, "Connection terminated");
  ConnectionClosed(&Capture);  // the user pressed Stop during the outage
  ConnectionBack(&Playback);
  EXPECT_EQ(CurrentSoundTrouble(), TSoundTrouble::None) << "the closed device was still waited for";
  ConnectionLost(&Playback, "Connection terminated");
  EXPECT_EQ(CurrentSoundTrouble(), TSoundTrouble::ServerLost);
  EXPECT_EQ(Said(), Lost + Back);
}

TEST_F(ServerReportsTest, NoServerAtStartIsSaidOnceAndItsEndOnce) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ConnectionUnreached(&Capture, false, "Connection refused");
    ConnectionUnreached(&Playback, false, "Connection refused");
  }
  ConnectionBack(&Playback);
  ConnectionBack(&Capture);
  EXPECT_EQ(Said(), "Recorder: no sound server (Connection refused); waiting for one\nRecorder: a sound server is up\n");
}

TEST_F(ServerReportsTest, AConnectionNeverLostHasNothingToSayWhenItConnects) {
  ConnectionBack(&Capture);
  ConnectionClosed(&Playback);
  EXPECT_EQ(Said(), "");
}

}  // namespace
