#include "trouble_lines.h"

#include <gtest/gtest.h>

namespace {

using TTrouble = TSoundTrouble;

// A trouble that comes and goes every second says one pair of lines a minute; its going is said
// only after its coming was, and each cause keeps its own minute.
TEST(TroubleLines, AComingIsSaidOnceAMinuteAndAGoingOnlyAfterIt) {
  TTroubleLines lines;
  const struct {
    double At;
    TTrouble Trouble;
    bool Comes;  // else goes
    bool Said;
  } steps[] = {
      {0, TTrouble::MicrophoneSilent, true, true},    {1, TTrouble::MicrophoneSilent, false, true},
      {2, TTrouble::MicrophoneSilent, true, false},   {3, TTrouble::MicrophoneSilent, false, false},
      {3, TTrouble::ServerLost, false, false},        {4, TTrouble::ServerLost, true, true},
      {59, TTrouble::MicrophoneSilent, true, false},  {60.5, TTrouble::MicrophoneSilent, true, true},
      {61, TTrouble::MicrophoneSilent, false, true},  {62, TTrouble::ServerLost, false, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.At);
    EXPECT_EQ(step.Comes ? lines.Begins(step.Trouble, step.At) : lines.Ends(step.Trouble), step.Said);
  }
}

}  // namespace
