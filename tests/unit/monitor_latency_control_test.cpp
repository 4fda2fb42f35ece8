#include "monitor_latency_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr double Block = 2000 / 44100.0;
using TControl = TMonitorLatencyControl;

// A playback stream fed one block at a time, as the program feeds it, on a clock of the test's
// own: the server's buffer drains as the sink plays (at `SinkSpeed` against the capture clock)
// and runs dry when a block comes too late; each block is written as the control says.
class TSimulatedMonitoring {
 public:
  explicit TSimulatedMonitoring(TControl& control) : Control(control) {}

  double SinkSpeed = 1.0;
  // The sink takes this much at once: the stream runs dry when it holds less. What the back end
  // reads of it, told to the control before each block: a reading may miss it now and then.
  double SinkPiece = 0;
  std::function<double(double now)> PieceRead = [this](double) { return SinkPiece; };
  // Added to what the control reads: a server that reports in quanta reports with a wobble.
  std::function<double(double now)> ReadingError = [](double) { return 0.0; };

  // The next block comes `lateness` seconds after its time on the capture clock.
  void Block(double lateness = 0) {
    const double arrival = Next + lateness;
    Next += ::Block;
    Drain(std::max(arrival, Now));
    if (RanDry) {
      RanDry = false;
      if (Control.Resumed(Now, ::Block)) ++Underruns;
    }
    if (Starting) {
      Level = Control.Margin() + ::Block;
      Starting = false;
      return;
    }
    Control.RunsDryBelow(PieceRead(Now));
    const TMonitorAdjustment adjustment = Control.Observe(Level + ReadingError(Now), ::Block, Now);
    Lowest = std::min(Lowest, Level);
    if (adjustment.DropExcess) {
      LastDrop = Now;
      ++Drops;
      Level = Control.Margin() + ::Block;
      return;
    }
    if (adjustment.Ratio != 1.0) ++CorrectedWrites;
    Level += ::Block / adjustment.Ratio;
  }
  // The next block comes just as late as leaves the buffer `left` seconds.
  void BlockLeaving(double left) { Block(Now + (Level - left) / SinkSpeed - Next); }
  // Nothing is written for `seconds`, and what was recorded meanwhile is never written, as while
  // "Hear" is unticked.
  void Pause(double seconds) { Next += seconds; }
  // Nothing comes for `seconds`; then everything recorded meanwhile comes at once.
  void HoldUp(double seconds) {
    const double resumed = Next + seconds;
    while (Next + ::Block <= resumed) Block(resumed - Next);
  }

  double Now = 100;
  double Level = 0;
  double Lowest = 1e9;  // before a write, over the blocks since it was last reset
  int Underruns = 0;
  int Drops = 0;
  double LastDrop = 0;
  int CorrectedWrites = 0;

 private:
  void Drain(double until) {
    const double dryAt = Now + (Level - SinkPiece) / SinkSpeed;
    Level -= (until - Now) * SinkSpeed;
    Now = until;
    if (Level < SinkPiece && !Starting) {
      Control.RanDry(dryAt);
      RanDry = Starting = true;
    }
    Level = std::max(Level, 0.0);
  }

  TControl& Control;
  double Next = 100;
  bool Starting = true;
  bool RanDry = false;
};

// Blocks come whole at the capture's 10 ms hand-overs: alternately 40 and 50 ms apart, as on a
// real server, so the level dips by about 5 ms every other block.
double HandOverLateness(int block) { return std::fmod(block * ::Block, 0.010); }

void RunOnHandOvers(TSimulatedMonitoring& monitoring, double seconds, int& block) {
  for (const double end = monitoring.Now + seconds; monitoring.Now < end; ++block)
    monitoring.Block(HandOverLateness(block));
}

class MonitorLatencyControlTest : public testing::Test {
 protected:
  void RunOnHandOvers(double seconds) { ::RunOnHandOvers(monitoring, seconds, block); }
  // A minute of monitoring, then the whole program held up for 400 ms.
  void SettleAndHoldUp() {
    RunOnHandOvers(60);
    monitoring.HoldUp(0.4);
  }

  TControl control;
  TSimulatedMonitoring monitoring{control};
  int block = 0;
};

TEST_F(MonitorLatencyControlTest, TheMarginIsLearntInTheFirstSecondAndRisesAtOnceAfterAnUnderrun) {
  EXPECT_EQ(control.Margin(), TControl::SafeMargin);
  RunOnHandOvers(TControl::FirstPeriodSeconds + 0.1);
  const double firstLook = control.Margin();
  RunOnHandOvers(120);
  EXPECT_EQ(monitoring.Underruns, 0);
  EXPECT_LT(control.Margin(), 0.012) << "the dips are 10 ms deep";
  // A second in, the margin was learnt, with a spare to meet the dips the first second missed.
  EXPECT_GT(firstLook, control.Margin());
  EXPECT_LT(firstLook, control.Margin() + TControl::Spare + 0.001);
  EXPECT_GT(monitoring.Lowest, 0.001) << "and the level kept clear of running dry";

  const double before = control.Margin();
  monitoring.Block(0.060);
  EXPECT_EQ(monitoring.Underruns, 1);
  EXPECT_NEAR(control.Margin(), before + TControl::UnderrunRaise, 1e-12);
  RunOnHandOvers(300);
  EXPECT_EQ(monitoring.Underruns, 1);
  EXPECT_GT(control.Margin(), before) << "the margin that ran dry is not tried again for a while";
}

// A stream refilled just too late, again and again, while its level is still short: the margin
// rises once, the level is brought up to it, and only a later underrun raises it again.
TEST_F(MonitorLatencyControlTest, UnderrunsBeforeTheRaisedMarginIsReachedRaiseItOnce) {
  RunOnHandOvers(60);
  const double before = control.Margin();
  for (int notice = 0; notice < 10; ++notice) {
    control.RefilledLate();
    RunOnHandOvers(0.3);
  }
  EXPECT_LE(control.Margin(), before + TControl::UnderrunRaise + 1e-12) << "raised by every notice";
  EXPECT_GE(control.Margin(), before + TControl::Spare - 1e-12) << "clear of the margin that ran dry";
  RunOnHandOvers(30);  // the level is brought up to it
  const double reached = control.Margin();
  control.RefilledLate();
  EXPECT_NEAR(control.Margin(), reached + TControl::UnderrunRaise, 1e-12) << "a later underrun is one more";
}

// After an underrun the margin is ten milliseconds higher and the level is brought up to it by
// resampling: in a few seconds, the last milliseconds no slower than the first, and then the
// stream is played sample for sample again.
TEST_F(MonitorLatencyControlTest, AnUnderrunsDeeperMarginIsReachedInAFewSecondsOfResampling) {
  RunOnHandOvers(60);
  monitoring.Block(0.060);
  ASSERT_EQ(monitoring.Underruns, 1);
  monitoring.CorrectedWrites = 0;
  RunOnHandOvers(60);
  EXPECT_EQ(monitoring.Underruns, 1);
  EXPECT_LT(monitoring.CorrectedWrites * Block, 7.0) << "seconds resampled";
  EXPECT_EQ(control.Ratio(), 1.0);
}

// A new stream, or one moved to another sink, has another latency: the margin, the dips and the
// floor an underrun set are forgotten, and the margin comes down on the new stream's own dips.
TEST_F(MonitorLatencyControlTest, ANewStreamLearnsAfresh) {
  RunOnHandOvers(60);
  monitoring.Block(0.060);  // an underrun: for ten minutes the margin stays clear of where it was
  ASSERT_EQ(monitoring.Underruns, 1);
  RunOnHandOvers(60);
  const double raised = control.Margin();

  control.StartAfresh();
  EXPECT_EQ(control.Margin(), TControl::SafeMargin);
  EXPECT_EQ(control.Ratio(), 1.0);
  // Its own stream, whose blocks come on time: nothing dips, so the least margin is enough.
  TSimulatedMonitoring fresh(control);
  while (fresh.Now < 160) fresh.Block();
  EXPECT_EQ(fresh.Underruns, 0);
  EXPECT_GT(raised, 0.012);
  EXPECT_LT(control.Margin(), raised - 0.004) << "the old stream's run-dry floor still holds";

  // One told to start on a smaller margin starts there again.
  TControl small(0.012);
  EXPECT_EQ(small.Margin(), 0.012);
  TSimulatedMonitoring other(small);
  while (other.Now < 60) other.Block();
  small.StartAfresh();
  EXPECT_EQ(small.Margin(), 0.012);
}

// A sink that takes 5 ms of the stream at once (a null sink renders so far ahead): the margin
// holds that much beside the dips, and the stream never runs dry, though the reading of the piece
// misses it now and then; nor is the stream resampled for the misses.
TEST(MonitorLatencyControl, WhatTheSinkTakesAtOnceIsKeptBesideTheDips) {
  TControl plain;
  TSimulatedMonitoring withoutPiece{plain};
  int plainBlock = 0;
  RunOnHandOvers(withoutPiece, 120, plainBlock);
  const std::function<double(double)> readings[] = {
      [](double) { return 0.005; },
      [](double now) { return std::fmod(now, 3.0) < 1.5 ? 0.005 : 0.0; },  // missed half the time
  };
  for (const auto& reading : readings) {
    TControl control;
    TSimulatedMonitoring monitoring{control};
    monitoring.SinkPiece = 0.005;
    monitoring.PieceRead = reading;
    int block = 0;
    RunOnHandOvers(monitoring, 60, block);
    monitoring.CorrectedWrites = 0;
    RunOnHandOvers(monitoring, 60, block);
    EXPECT_EQ(monitoring.Underruns, 0);
    EXPECT_NEAR(control.Margin(), plain.Margin() + monitoring.SinkPiece, 0.001);
    EXPECT_GT(monitoring.Lowest, monitoring.SinkPiece + 0.001) << "the spare is kept above the piece";
    EXPECT_EQ(monitoring.CorrectedWrites, 0) << "a settled stream resampled";
  }
}

TEST_F(MonitorLatencyControlTest, ADeeperDipRaisesTheMarginAtOnce) {
  RunOnHandOvers(120);
  const double before = control.Margin();
  // One block so late that it finds the buffer all but dry: it does not run dry, but it shows
  // that the margin is too thin.
  monitoring.BlockLeaving(0.0005);
  ++block;
  RunOnHandOvers(TControl::PeriodSeconds + 0.1);
  EXPECT_EQ(monitoring.Underruns, 0);
  EXPECT_GT(control.Margin(), before + 0.002);
}

TEST_F(MonitorLatencyControlTest, PausesInTheWritingTeachNothing) {
  RunOnHandOvers(60);
  const double learnt = control.Margin();
  for (int pause = 0; pause < 5; ++pause) {
    monitoring.Pause(1.0);  // "Hear" unticked for a second, then ticked again
    RunOnHandOvers(2);
  }
  EXPECT_EQ(monitoring.Underruns, 0);
  EXPECT_NEAR(control.Margin(), learnt, 0.001);
  // A block that comes just late enough to find the stream dry still counts.
  monitoring.Block(learnt + 0.010);
  EXPECT_EQ(monitoring.Underruns, 1);
}

TEST_F(MonitorLatencyControlTest, ABacklogAfterAHoldUpIsCutToTheMarginInOneStep) {
  SettleAndHoldUp();
  EXPECT_EQ(monitoring.Underruns, 0) << "nothing came for 400 ms: a pause, which a margin could not have covered";
  EXPECT_GT(monitoring.Level, 0.25) << "then eight blocks came at once";
  RunOnHandOvers(0.2);
  EXPECT_EQ(monitoring.Drops, 1);
  EXPECT_LT(monitoring.Level, control.Margin() + 2 * Block);
  RunOnHandOvers(30);
  EXPECT_EQ(monitoring.Drops, 1);
  EXPECT_EQ(monitoring.Underruns, 0);
}

TEST_F(MonitorLatencyControlTest, ExcessIsDroppedAtMostOnceASecond) {
  SettleAndHoldUp();
  RunOnHandOvers(0.2);
  ASSERT_EQ(monitoring.Drops, 1);
  const double firstDrop = monitoring.LastDrop;
  monitoring.HoldUp(0.4);
  RunOnHandOvers(firstDrop + 0.95 - monitoring.Now);
  EXPECT_EQ(monitoring.Drops, 1) << "a second hold-up right after waits";
  EXPECT_GT(monitoring.Level, 0.2);
  RunOnHandOvers(0.3);
  EXPECT_EQ(monitoring.Drops, 2);
  EXPECT_GE(monitoring.LastDrop - firstDrop, TControl::DropIntervalSeconds);
  EXPECT_LT(monitoring.Level, control.Margin() + 2 * Block);
}

TEST(MonitorLatencyControl, ASinkClockThatDriftsIsFollowedWithoutRunningDry) {
  for (const double drift : {500e-6, -500e-6, -1000e-6, 2000e-6}) {
    SCOPED_TRACE(drift);
    TControl control;
    TSimulatedMonitoring monitoring(control);
    monitoring.SinkSpeed = 1 + drift;
    int block = 0;
    RunOnHandOvers(monitoring, 120, block);
    // Settled: over the next ten minutes the level before a write stays within a few
    // milliseconds of where it was.
    double lowest = 1e9, highest = 0;
    for (const double end = monitoring.Now + 600; monitoring.Now < end; ++block) {
      monitoring.Block(HandOverLateness(block));
      if (HandOverLateness(block) < 0.001) {
        lowest = std::min(lowest, monitoring.Level);
        highest = std::max(highest, monitoring.Level);
      }
    }
    EXPECT_EQ(monitoring.Underruns, 0);
    EXPECT_EQ(monitoring.Drops, 0);
    EXPECT_LT(highest - lowest, 0.005);
    EXPECT_NEAR(control.Ratio(), 1 / (1 + drift), 100e-6) << "a faster sink is given more samples";
  }
}

// In its first seconds, the microphone falls 13 ms behind over two seconds (a loaded machine's
// capture), then keeps time again: the stream is kept from running dry, brought back to its margin
// and played sample for sample from there, not pushed on far over it.
TEST_F(MonitorLatencyControlTest, AFallInTheFirstSecondsThatEndsIsMetAndNotOvershot) {
  RunOnHandOvers(2);
  double behind = 0;
  for (const double end = monitoring.Now + 2.2; monitoring.Now < end; ++block) {
    behind += 0.013 / (2.2 / Block);
    monitoring.Block(HandOverLateness(block) + behind);
  }
  double highest = 0;
  for (const double end = monitoring.Now + 6; monitoring.Now < end; ++block) {
    monitoring.Block(HandOverLateness(block) + behind);
    highest = std::max(highest, monitoring.Level - Block);
  }
  EXPECT_EQ(monitoring.Underruns, 0);
  EXPECT_EQ(monitoring.Drops, 0);
  EXPECT_EQ(control.Ratio(), 1.0) << "the fall has ended: played sample for sample again";
  // Beside the hand-overs' own 10 ms of scatter.
  EXPECT_LT(highest, control.Margin() + 0.010) << "the correction went on past the margin";
}

// Readings that move without drifting: a quantum of 1,024 samples read at whatever phase a block
// comes in; and PulseAudio's null sink, which takes its next piece (some 5 ms) from the stream at a
// phase against the blocks that slips slowly, so the level read before each block wanders by a
// millisecond or so either way over half a minute (seen on the soak's sink: a line fitted over
// twenty seconds sloped by up to 126 ppm one way, then the other).
TEST(MonitorLatencyControl, AReadingThatWobblesOrWandersButDoesNotDriftIsPlayedSampleForSample) {
  const struct {
    const char* Name;
    std::function<double(double now)> Error;
  } cases[] = {
      {"a quantum's wobble",
       [](double now) {
         const double quantum = 1024 / 44100.0;
         return std::fmod(now, quantum) - quantum / 2;
       }},
      {"a wander over half a minute", [](double now) { return 0.0012 * std::sin(2 * M_PI * now / 29); }},
  };
  for (const auto& wobbling : cases) {
    SCOPED_TRACE(wobbling.Name);
    TControl control;
    TSimulatedMonitoring monitoring(control);
    monitoring.ReadingError = wobbling.Error;
    int block = 0;
    RunOnHandOvers(monitoring, 120, block);
    monitoring.CorrectedWrites = 0;
    RunOnHandOvers(monitoring, 600, block);
    EXPECT_EQ(monitoring.CorrectedWrites, 0);
    EXPECT_EQ(monitoring.Underruns, 0);
    EXPECT_EQ(monitoring.Drops, 0);
  }
}

}  // namespace
