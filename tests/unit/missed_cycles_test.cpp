#include "missed_cycles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr double Quantum = 128.0 / 44100;  // 2.9 ms

// Cycles of the small quantum from 0 for `seconds`, each of the `late` ones (their times) a few
// quanta late; how many times the watch said the quantum is too small.
int SaidTooSmall(double seconds, const std::vector<double>& late) {
  TMissedCycles watch;
  int said = 0;
  double at = 0;
  for (std::size_t next = 0; at < seconds;) {
    if (next < late.size() && at >= late[next]) {
      at += 3 * Quantum;  // the processor taken away for two cycles
      ++next;
    }
    said += watch.Cycle(at, Quantum);
    at += Quantum;
  }
  return said;
}

TEST(MissedCycles, AFewMissesWithinASecondAskOnceForALargerQuantum) {
  struct TCase {
    const char* What;
    std::vector<double> Late;
    int Said;
  } cases[] = {
      {"every cycle on time", {}, 0},
      {"a busy moment now and then", {0.5, 2.0, 3.5, 5.0}, 0},
      {"two close together", {1.0, 1.1}, 0},
      {"three spread over more than a second", {1.0, 1.6, 2.2}, 0},
      {"three within a second", {1.0, 1.3, 1.6}, 1},
      {"a machine that misses them all the time", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, 1},
  };
  for (const TCase& c : cases) EXPECT_EQ(SaidTooSmall(10, c.Late), c.Said) << c.What;
}

// A cycle late by less than a quantum is jitter: nothing was missed.
TEST(MissedCycles, JitterWithinAQuantumIsNoMiss) {
  TMissedCycles watch;
  double at = 0;
  for (int cycle = 0; cycle < 1000; ++cycle, at += Quantum) EXPECT_FALSE(watch.Cycle(at + (cycle % 2) * 0.9 * Quantum, Quantum));
  EXPECT_FALSE(watch.TooSmall());
}

// The stream stops being pulled while nothing is heard; the gap to its next cycle is no miss,
// once the pause is said.
TEST(MissedCycles, APauseIsNoMiss) {
  for (const bool said : {true, false}) {
    TMissedCycles watch;
    double at = 0;
    for (int pause = 0; pause < 5; ++pause, at += 0.1) {
      for (int cycle = 0; cycle < 10; ++cycle, at += Quantum) watch.Cycle(at, Quantum);
      if (said) watch.Paused();
    }
    EXPECT_EQ(watch.TooSmall(), !said) << (said ? "paused" : "the pauses not said");
  }
}

}  // namespace
