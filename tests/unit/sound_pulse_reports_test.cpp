// What the PulseAudio back end says when its server goes and comes back: each change once, however
// many devices have a connection of their own.

#include <gtest/gtest.h>

#include <string>

#include "sound_pulse_reports.h"
#include "wave_audio_client.h"

namespace {

const std::string Lost = "Recorder: lost the sound server (Connection terminated); reconnecting\n";
const std::string Back = "Recorder: the sound server is back\n";

class ServerReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WaveAudioSetClient({"Recorder", "", ""});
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

TEST_F(ServerReportsTest, ADeviceClosedWhileWaitingIsNotWaitedForAndALaterLossIsSaidAgain) {
  ConnectionLost(&Capture, "Connection terminated");
  ConnectionLost(&Playback, "Connection terminated");
  ConnectionClosed(&Capture);  // the user pressed Stop during the outage
  ConnectionBack(&Playback);
  ConnectionLost(&Playback, "Connection terminated");
  EXPECT_EQ(Said(), Lost + Back + Lost);
}

TEST_F(ServerReportsTest, AConnectionNeverLostHasNothingToSayWhenItConnects) {
  ConnectionBack(&Capture);
  ConnectionClosed(&Playback);
  EXPECT_EQ(Said(), "");
}

}  // namespace
