#include "monitor_pacing.h"

void TMonitorPacing::StartAfresh() {
  NeedsMargin = true;
  Dry = false;
  Latency.StartAfresh();
}

void TMonitorPacing::Emptied() {
  NeedsMargin = true;
  Dry = false;
  Latency.Restart();
}

void TMonitorPacing::RanDry(double now) {
  NeedsMargin = true;
  Dry = true;
  Latency.RanDry(now);
}

TWritePlan TMonitorPacing::BeginWrite(double blockSeconds, double now, std::optional<double> level, bool starting,
                                      double startTake) {
  TWritePlan plan;
  if (Dry) {
    Dry = false;
    plan.Underrun = Latency.Resumed(now, blockSeconds);
  } else if (starting) {
    Latency.Restart();  // after a pause: a new time line
  }
  if (!NeedsMargin && level && Latency.Observe(*level, blockSeconds, now).DropExcess) {
    plan.DropHeld = true;
    NeedsMargin = true;
  }
  plan.Ratio = Latency.Ratio();
  if (NeedsMargin) plan.SilenceSeconds = Latency.Margin() + (starting ? startTake : 0);
  NeedsMargin = false;
  return plan;
}
