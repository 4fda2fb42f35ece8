#include "underflow_judgement.h"

#include <gtest/gtest.h>

namespace {

// A notice is judged where the stream is when it arrives: one that a write or an uncork has
// already answered asks for no margin of silence in a stream that plays.
TEST(UnderflowJudgement, ANoticeOvertakenByAWriteAddsNoSilence) {
  struct TCase {
    const char* What;
    TUnderflowNotice Notice;
    TUnderflow Verdict;
  } cases[] = {
      // The last write began at 4000 and ended at 8000.
      {"ran dry where the writing stopped", {false, 9, 9, 8000, 4000}, TUnderflow::RanDry},
      {"ran dry a quantum short of it, as PipeWire says", {false, 9, 9, 7550, 4000}, TUnderflow::RanDry},
      {"ran dry, the server's index unknown", {false, 9, 9, -1, 4000}, TUnderflow::RanDry},
      {"ran dry, the stream's index unknown", {false, 9, 9, 8000, -1}, TUnderflow::RanDry},
      {"ran dry where the last write began", {false, 9, 9, 4000, 4000}, TUnderflow::RefilledTooLate},
      {"ran dry before the last write, as PipeWire says", {false, 9, 9, 3550, 4000}, TUnderflow::RefilledTooLate},
      {"corked on purpose", {true, 9, 9, 8000, 4000}, TUnderflow::Ignored},
      {"just after the excess was dropped", {false, 0.1, 9, 8000, 4000}, TUnderflow::Ignored},
      {"the sink's piece taken at the uncork", {false, 9, 0.1, 8000, 4000}, TUnderflow::Refill},
      {"before the uncork's own write", {false, 9, 0.1, 4000, 4000}, TUnderflow::Ignored},
  };
  for (const TCase& c : cases) EXPECT_EQ(JudgeUnderflow(c.Notice), c.Verdict) << c.What;
}

}  // namespace
