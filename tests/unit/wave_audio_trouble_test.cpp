/*
 * Checks how troubles held by several devices become the single one that is shown. A listener
 * records the current trouble at each change, and holders are told apart by address. The held
 * troubles outlive a test, so the teardown releases them.
 */
#include "wave_audio_trouble.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SoundTroubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WaveAudioOnTroubleChanged([this] { Seen.push_back(CurrentSoundTrouble()); });
  }
  void TearDown() override {
    // The listener captures this fixture, so it is removed first and the releases below are not
    // reported to it.
    WaveAudioOnTroubleChanged({});
    for (const int* holder : {&Capture, &Playback}) ReleaseSoundTroubles(holder);
  }
  int Capture = 0, Playback = 0;
  std::vector<TSoundTrouble> Seen;
};

TEST_F(SoundTroubleTest, TheMostPressingHeldIsShownAndEachChangeIsToldOnce) {
  HoldSoundTrouble(&Capture, TSoundTrouble::MonitorSource);
  HoldSoundTrouble(&Capture, TSoundTrouble::MonitorSource);  // held twice is held once
  HoldSoundTrouble(&Playback, TSoundTrouble::ServerLost);
  HoldSoundTrouble(&Capture, TSoundTrouble::ServerLost);
  HoldSoundTrouble(&Capture, TSoundTrouble::MicrophoneSilent);  // hidden: nothing to tell
  ReleaseSoundTrouble(&Playback, TSoundTrouble::ServerLost);    // the capture still holds it
  EXPECT_EQ(CurrentSoundTrouble(), TSoundTrouble::ServerLost);
  ReleaseSoundTrouble(&Capture, TSoundTrouble::ServerLost);
  ReleaseSoundTrouble(&Capture, TSoundTrouble::MicrophoneSilent);
  // MonitorSource, held since the first step and hidden meanwhile, is showing again here;
  // releasing all that the capture holds leaves None.
  ReleaseSoundTroubles(&Capture);
  EXPECT_EQ(Seen, (std::vector{TSoundTrouble::MonitorSource, TSoundTrouble::ServerLost,
                               TSoundTrouble::MicrophoneSilent, TSoundTrouble::MonitorSource, TSoundTrouble::None}));
  EXPECT_EQ(CurrentSoundTrouble(), TSoundTrouble::None);
}

}  // namespace
