// The feedback guard judges a loop by the server's numbers as streams connect, move and go.

#include "feedback_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wave_audio_trouble.h"

namespace {

// Each stands for a stream by its address.
int Capture, Playback, OtherPlayback;

// One event in a running story: the guard keeps what earlier steps told it, so a step's expected
// result depends on the order of the list.
struct TStep {
  std::string What;
  std::function<void()> Change;
  bool Loop;  // the playback stream's sound would be recorded again
};

TEST(FeedbackGuard, PausesPlaybackOnlyWhileItsOwnSinksMonitorIsRecorded) {
  const std::vector<TStep> steps = {
      {"a microphone recorded, the speaker played to", [] { SayRecordingMonitorOf(&Capture, NoSink); SayPlayingTo(&Playback, 3); }, false},
      {"the speaker's monitor chosen as the source", [] { SayRecordingMonitorOf(&Capture, 3); }, true},
      {"another stream plays to another sink", [] { SayPlayingTo(&OtherPlayback, 4); }, true},
      {"the playback moved to the headphones", [] { SayPlayingTo(&Playback, 5); }, false},
      {"and back", [] { SayPlayingTo(&Playback, 3); }, true},
      {"the playback lost its server", [] { SayPlayingTo(&Playback, NoSink); }, false},
      {"and back on it", [] { SayPlayingTo(&Playback, 3); }, true},
      {"the monitor of another sink recorded", [] { SayRecordingMonitorOf(&Capture, 7); }, false},
      {"the speaker's monitor again", [] { SayRecordingMonitorOf(&Capture, 3); }, true},
      {"the capture stream closed", [] { ForgetStream(&Capture); }, false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change();
    EXPECT_EQ(FeedsBack(&Playback), step.Loop);
    // The other stream is unknown to the guard at first and then plays to sink 4, while only the
    // monitors of 3 and 7 are ever recorded, so it is in no loop at any step.
    EXPECT_FALSE(FeedsBack(&OtherPlayback));
    EXPECT_EQ(CurrentSoundTrouble(), step.Loop ? TSoundTrouble::HearFeedsBack : TSoundTrouble::None);
  }
  // What the guard knows outlives a test, so the playback streams are taken out here; the last
  // step already took out the capture.
  ForgetStream(&Playback);
  ForgetStream(&OtherPlayback);
}

TEST(FeedbackGuard, AStreamItHasNotBeenToldOfIsInNoLoop) {
  // A local's address, never given to the guard, stands for the stream it was not told of.
  int unknown = 0;
  SayRecordingMonitorOf(&Capture, NoSink);
  EXPECT_FALSE(FeedsBack(&unknown));
  ForgetStream(&Capture);
  EXPECT_EQ(CurrentSoundTrouble(), TSoundTrouble::None);
}

}  // namespace
