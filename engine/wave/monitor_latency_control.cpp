#include "monitor_latency_control.h"

#include <algorithm>
#include <cmath>

namespace {
// The share of the ratio that works `error` off: over CorrectionSeconds, but never slower than
// LeastCorrection, so that the last milliseconds do not take as long as the first, nor faster
// than takes all of it off within a period.
double WorkOff(double error) {
  using TControl = TMonitorLatencyControl;
  const double speed = std::max(std::abs(error) / TControl::CorrectionSeconds, TControl::LeastCorrection);
  return std::copysign(std::min(std::abs(error) / TControl::PeriodSeconds, speed), error);
}
}  // namespace

TMonitorAdjustment TMonitorLatencyControl::Observe(double levelSeconds, double blockSeconds, double nowSeconds) {
  TMonitorAdjustment adjustment;
  LastReading = nowSeconds;
  if (levelSeconds >= CurrentMargin) RaiseUnmet = false;
  if (!Running) {
    Running = true;
    Origin = PeriodStart = nowSeconds;
    Drained = Pulled = 0;
    Current = {};
    Fitted.clear();
    ExcessSince = -1;
  }
  // Far off: nothing is learnt from it, and if it lasts it goes.
  if (levelSeconds - CurrentMargin > blockSeconds) {
    if (ExcessSince < 0) ExcessSince = nowSeconds;
    if (nowSeconds - ExcessSince >= ExcessHoldSeconds && nowSeconds - LastDrop >= DropIntervalSeconds) {
      LastDrop = nowSeconds;
      Restart();
      adjustment.DropExcess = true;
    }
    adjustment.Ratio = CurrentRatio;
    return adjustment;
  }
  ExcessSince = -1;

  const double time = nowSeconds - Origin;
  const double uncorrected = levelSeconds + Drained;
  Current.Count += 1;
  Current.Time += time;
  Current.Level += uncorrected;
  Current.TimeTime += time * time;
  Current.TimeLevel += time * uncorrected;
  Current.LevelLevel += uncorrected * uncorrected;
  // The dips are the level's own, less what the ratio is working off: a level worked down over a
  // period does not dip.
  Current.Lowest = std::min(Current.Lowest, levelSeconds + Pulled);
  Current.LevelSum += levelSeconds + Pulled;
  const bool firstLook = Fitted.empty() && Young();
  if (nowSeconds - PeriodStart >= (firstLook ? FirstPeriodSeconds : PeriodSeconds)) EndPeriod(nowSeconds);

  adjustment.Ratio = CurrentRatio;
  Drained += blockSeconds * (1 - 1 / CurrentRatio);
  Pulled += blockSeconds * (1 - 1 / (CurrentRatio - Drift));
  return adjustment;
}

bool TMonitorLatencyControl::Resumed(double nowSeconds, double blockSeconds) {
  LastReading = nowSeconds;
  const bool late = nowSeconds - DryAt <= LateBlocks * blockSeconds;
  if (late)
    Underrun();
  else
    Restart();
  return late;
}

void TMonitorLatencyControl::Underrun() {
  RanDryAt = LastReading;
  RanDryMargin = CurrentMargin;
  CurrentMargin = std::min(MostMargin, CurrentMargin + UnderrunRaise);
  RaiseUnmet = true;
  Restart();
}

// Refilled, the stream is not given the raised margin as silence: its level comes up to it only
// by the correction, and until it has, another such underrun tells nothing new. Raised again and
// started anew at each, a stream that stayed thin was never corrected, and notice after notice
// took it to the most margin (7.6 to 144 ms in five seconds, seen on PulseAudio).
void TMonitorLatencyControl::RefilledLate() {
  if (!RaiseUnmet) {
    Underrun();
    return;
  }
  RanDryAt = LastReading;
}

void TMonitorLatencyControl::Restart() {
  Running = false;
  Rescuing = false;
  PlayAsWritten();
}

void TMonitorLatencyControl::PlayAsWritten() {
  Drift = 0;
  Correcting = false;
  CurrentRatio = 1.0;
}

void TMonitorLatencyControl::EndPeriod(double now) {
  LearnMargin(Current);
  Fitted.push_back(Current);
  if (Fitted.size() > FittedPeriods) Fitted.pop_front();
  Current = {};
  PeriodStart = now;
  FollowDrift(now);
}

void TMonitorLatencyControl::LearnMargin(const TPeriod& period) {
  // What the sink takes at once counts as part of the period's dip: remembered as long.
  Dips.push_back(period.LevelSum / period.Count - period.Lowest + PeriodDryLevel);
  PeriodDryLevel = 0;
  if (Dips.size() > RememberedPeriods) Dips.pop_front();
  // A young stream has not yet met its deepest dips: it keeps twice the spare.
  const double spare = Young() ? 2 * Spare : Spare;
  double needed = *std::max_element(Dips.begin(), Dips.end()) + spare;
  if (LastReading - RanDryAt < UnderrunMemorySeconds) needed = std::max(needed, RanDryMargin + Spare);
  needed = std::clamp(needed, LeastMargin, MostMargin);
  // A new stream's first look at its dips: what starts safe comes down to it at once.
  if (Dips.size() == 1) {
    CurrentMargin = std::min(CurrentMargin, needed);
    return;
  }
  // Quickly only while the level, less what the ratio changed, holds still: one that falls is
  // heading for running dry before its drift is known.
  const bool still = std::abs(period.Slope(1)) * PeriodSeconds < StillTrend;
  const double lower = still ? std::max(LowerStep, (CurrentMargin - needed) * LowerShare) : LowerStep;
  if (needed > CurrentMargin) {
    CurrentMargin = needed;
    return;
  }
  // Once the level is held to the margin, a lower one has a stream played sample for sample
  // resampled down to it: a settled stream's margin comes down only for more than the dead band.
  // A stream resampled anyway, to follow drift, follows the margin down.
  const bool settled = period.Time / period.Count >= SettleSeconds && CurrentRatio == 1.0;
  if (settled && CurrentMargin - needed < DeadBandSeconds) return;
  CurrentMargin = std::max(needed, CurrentMargin - lower);
}

void TMonitorLatencyControl::FollowDrift(double now) {
  TPeriod all;
  for (const TPeriod& period : Fitted) all.AddFit(period);
  const double meanTime = all.Time / all.Count, meanLevel = all.Level / all.Count;
  const double spread = all.TimeTime / all.Count - meanTime * meanTime;
  const double fittedSlope = all.Slope(0);
  const bool fitted = Fitted.size() >= LeastFittedPeriods && spread > 0;
  const double slope = fitted ? fittedSlope : 0;
  // Where the level is now, less what the ratio has removed: on the line through the periods so far
  // (before it counts as fitted, whatever slope they show), or after the first, its average.
  const double trend = Fitted.size() > 1 && spread > 0 ? fittedSlope : 0;
  const double level = meanLevel + (fitted ? slope : trend) * (now - Origin - meanTime) - Drained;
  const double error = level - CurrentMargin;
  // A time line is played as written while it settles, unless it is heading for running dry: the
  // first seconds stay sample for sample, and where PipeWire starts an uncorked stream in its
  // graph's cycle moves the level for a while. Heading dry, it is rescued until its last period
  // is back near the margin, and no longer: the line through all the periods still heads dry long
  // after a fall has ended (a microphone that fell behind for a while), and a ratio kept on took
  // the level far over (from 4 to 34 ms, margin 14, seen).
  if (now - Origin < SettleSeconds) {
    const TPeriod& last = Fitted.back();
    const double lastError = last.Level / last.Count - Drained - CurrentMargin;
    Rescuing = (Rescuing || error < -CurrentMargin / 2) && lastError < -DeadBandSeconds / 3;
    if (!Rescuing) {
      PlayAsWritten();
      return;
    }
  } else {
    Rescuing = false;
  }
  // Heading dry before the line is fitted: what slope the periods so far show is taken as drift.
  const double early = !fitted && Rescuing ? fittedSlope : 0;
  Correcting = std::abs(error) > (Correcting ? DeadBandSeconds / 3 : DeadBandSeconds);
  const double scatter = std::max(0.0, all.LevelLevel / all.Count - meanLevel * meanLevel - slope * slope * spread);
  const double slopeError = fitted ? std::max(std::sqrt(scatter / (all.Count * spread)), AveragesSlopeError(all)) : 0;
  const double drift = std::abs(slope) > std::max(DriftFloor, 3 * slopeError) ? slope : 0;
  const double correction = drift + early + (Correcting ? WorkOff(error) : 0);
  CurrentRatio = correction == 0 ? 1.0 : 1.0 + std::clamp(correction, -LargestStep, LargestStep);
  Drift = std::clamp(drift + early, -LargestStep, LargestStep);
}

// The slope's standard error from the periods' averages, each one point, about the line `all`
// (the sums of every fitted period's readings) fits.
double TMonitorLatencyControl::AveragesSlopeError(const TPeriod& all) const {
  const double count = static_cast<double>(Fitted.size());
  if (count < 3) return 0;
  double meanTime = 0;
  for (const TPeriod& period : Fitted) meanTime += period.Time / period.Count / count;
  const double slope = all.Slope(0), meanLevel = all.Level / all.Count, meanAllTime = all.Time / all.Count;
  double spread = 0, scatter = 0;
  for (const TPeriod& period : Fitted) {
    const double time = period.Time / period.Count;
    const double residual = period.Level / period.Count - meanLevel - slope * (time - meanAllTime);
    spread += (time - meanTime) * (time - meanTime);
    scatter += residual * residual;
  }
  return spread > 0 ? std::sqrt(scatter / (count - 2) / spread) : 0;
}
