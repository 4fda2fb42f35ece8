// Monitoring latency as a user gets it: the real program started fresh under Xvfb and a window
// manager on a private sound server whose sink is idle, "Start" clicked and "Hear" ticked half a
// second later. An impulse is fed to the microphone every 252 ms over a quiet tone, stamped when it
// is written to the microphone's fifo and when it sounds on the speaker; an independent recorder on
// the microphone itself gives the measurement chain's own delay (on PipeWire, where it wanders,
// each impulse is timed from where it sounded on the microphone: see ProgramDelays). Reported
// apart: the first two seconds after ticking "Hear", the rest of the first ten, the steady state,
// the seconds after the whole program was held up for 400 ms (SIGSTOP, then SIGCONT), as a loaded
// or swapping machine holds it up, and the steady state after "Hear" was unticked and ticked five
// times (1 s off, 2 s on) and Stop/Start clicked three times (1 s stopped, 2 s running). Gaps of
// silence in what the speaker played (an underrun, or excess dropped) are counted per phase. On
// PipeWire the quantum each driver ran at is read from the server (pw-top) in the steady state: the
// recorders here ask small fragments, so it is what a desktop gets with another program asking as
// little.
// Runs on each sound server named: monitor_latency [pulseaudio|pipewire|pipewire-48000|
// pipewire-native|pipewire-native-44100]... (the last two reached by the native back end); a
// name ending in "+latent" plays to a speaker that holds 93 ms itself (see TLatentSpeaker)
// instead of the null sink; one ending in "+desktop" is a desktop's rig: the microphone a driver
// of its own (TDrivingMicrophone), and recorders of large fragments timed on their streams'
// clocks, so that each driver runs at what the program alone asks of it. BENCH_SECONDS sets the
// steady state's length (60 by default).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driving_microphone.h"
#include "impulse_latency.h"
#include "latent_speaker.h"
#include "program_window.h"
#include "sound_server.h"
#include "source_recorder.h"
#include "window_manager.h"
#include "x_display.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Since(TClock::time_point from, TClock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

struct TPhase {
  const char* Name;
  TClock::time_point From, To;
};

void Report(const TPhase& phase, const std::vector<TImpulseDelay>& delays, const std::vector<TClock::time_point>& gaps,
            double chainMs) {
  const TLatencySummary summary = SummariseLatency(delays, gaps, phase.From, phase.To, chainMs);
  if (summary.Impulses == 0) {
    std::printf("  %-34s no impulse heard, gaps %zu\n", phase.Name, summary.Gaps);
    return;
  }
  std::printf("  %-34s impulses %3zu  median %6.1f ms  p99 %6.1f  worst %6.1f  best %6.1f  gaps %zu\n", phase.Name,
              summary.Impulses, summary.MedianMs, summary.P99Ms, summary.WorstMs, summary.BestMs, summary.Gaps);
}

// "Hear" unticked and ticked five times, then Stop and Start three times.
void Toggle(TProgram& program) {
  for (int toggle = 0; toggle < 5; ++toggle) {
    program.ClickHear();
    std::this_thread::sleep_for(1s);
    program.ClickHear();
    std::this_thread::sleep_for(2s);
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    program.ClickButton();
    std::this_thread::sleep_for(1s);
    program.ClickButton();
    std::this_thread::sleep_for(2s);
  }
}

// Takes `suffix` off the end of `name`, if it is there.
bool Suffixed(std::string& name, const std::string& suffix) {
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
  name.resize(name.size() - suffix.size());
  return true;
}

void Measure(const std::string& name, double steadySeconds) {
  std::string kind = name;
  const bool desktop = Suffixed(kind, "+desktop");
  const bool latent = Suffixed(kind, "+latent");
  setenv("TEST_SOUND_SERVER", kind.c_str(), 1);
  TSoundServer server;
  TXDisplay display;
  const TWindowManager windowManager;
  const auto card = desktop ? std::make_unique<TDrivingMicrophone>(server) : nullptr;
  auto feeder = card ? std::make_unique<TImpulseFeeder>(card->Fifo()) : std::make_unique<TImpulseFeeder>(server);
  const TRecorderFragments fragments = desktop ? TRecorderFragments::Large : TRecorderFragments::Small;
  std::unique_ptr<TLatentSpeaker> latentSpeaker;
  std::unique_ptr<TSourceRecorder> nullSpeaker;
  if (latent)
    latentSpeaker = std::make_unique<TLatentSpeaker>(server);
  else
    nullSpeaker = std::make_unique<TSourceRecorder>(server, "speaker.monitor", fragments);
  auto microphone = std::make_unique<TSourceRecorder>(server, card ? TDrivingMicrophone::Source : "mic", fragments);

  TProgram program;
  program.ClickButton();
  std::this_thread::sleep_for(500ms);
  program.ClickHear();
  const auto heard = TClock::now();
  const auto learnt = heard + 10s;
  const auto steadyEnd = learnt + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(steadySeconds));
  // Midway through the steady state: what the graph ran at, with this rig's recorders on it.
  std::this_thread::sleep_until(learnt + (steadyEnd - learnt) / 2);
  const auto quanta = server.IsPipeWire() ? server.DriverQuanta() : std::map<std::string, int>{};
  std::this_thread::sleep_until(steadyEnd);
  program.Process.Signal(SIGSTOP);
  const auto stopped = TClock::now();
  std::this_thread::sleep_for(400ms);
  program.Process.Signal(SIGCONT);
  const auto resumed = TClock::now();
  std::this_thread::sleep_for(10s);
  Toggle(program);
  const auto toggled = TClock::now();
  std::this_thread::sleep_for(10s);
  const auto end = TClock::now();
  program.Process.Signal(SIGTERM);
  program.Process.Wait(5);
  const TImpulseRecording onSpeaker = latent ? FindImpulses(latentSpeaker->Recorded(), latentSpeaker->ChunkArrivals(), true)
                                             : FindImpulses(*nullSpeaker, true);
  // A sink's monitor hands over a chunk once it has sounded, as PipeWire's pipe source does.
  const TImpulseRecording onMicrophone = FindImpulses(*microphone, card || server.IsPipeWire());
  // A recorder of the microphone waits for data to end: stop it while the feed goes on.
  latentSpeaker.reset();
  nullSpeaker.reset();
  microphone.reset();
  const auto fed = feeder->Fed();
  feeder.reset();

  const TProgramDelays share = ProgramDelays(fed, onMicrophone, onSpeaker, TimedFromTheMicrophone(server, card != nullptr));
  const auto& delays = share.Delays;
  const double chainMs = share.ChainMs;
  std::printf("%s%s%s: from the microphone source to the speaker%s, the chain's own %.1f ms taken off; "
              "held up for %.0f ms\n",
              server.Name(), latent ? ", a speaker holding 93 ms itself" : "",
              desktop ? ", a desktop's rig (a driving microphone, recorders of 100 ms)" : "",
              latent ? " as read from its pipe" : "'s monitor", chainMs, 1000 * Since(stopped, resumed));
  for (const auto& [driver, quantum] : quanta)
    std::printf("  the driver \"%s\" ran at a quantum of %d frames in the steady state\n", driver.c_str(), quantum);
  const auto& gaps = onSpeaker.Gaps;
  Report({"first 2 s after ticking Hear", heard, heard + 2s}, delays, gaps, chainMs);
  Report({"2 s to 10 s", heard + 2s, learnt}, delays, gaps, chainMs);
  Report({"8 s to 10 s", heard + 8s, learnt}, delays, gaps, chainMs);
  Report({"steady state", learnt, steadyEnd}, delays, gaps, chainMs);
  Report({"first 2 s after the hold-up", stopped, resumed + 2s}, delays, gaps, chainMs);
  Report({"2 s to 10 s after the hold-up", resumed + 2s, resumed + 10s}, delays, gaps, chainMs);
  Report({"10 s after 5 toggles, 3 Stop/Start", toggled, end}, delays, gaps, chainMs);
  // Where the steady state broke, and what it held around each break.
  for (const auto& gap : gaps) {
    if (gap < learnt || gap >= steadyEnd) continue;
    std::printf("  a gap in the steady state %.1f s after ticking Hear; around it:", Since(heard, gap));
    for (const auto& delay : delays)
      if (std::abs(Since(gap, delay.Fed)) < 1.5) std::printf(" %+.1fs %.0f", Since(gap, delay.Fed), delay.Ms - chainMs);
    std::printf("\n");
  }
  std::printf("  after the hold-up, each impulse:");
  for (const auto& delay : delays)
    if (delay.Fed >= stopped && delay.Fed < resumed + 3s)
      std::printf(" %+.1fs %.0f", Since(resumed, delay.Fed), delay.Ms - chainMs);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> kinds(argv + 1, argv + argc);
  if (kinds.empty()) kinds = {"pulseaudio", "pipewire", "pipewire-48000"};
  const char* given = getenv("BENCH_SECONDS");
  const double steadySeconds = given ? std::max(5.0, std::atof(given)) : 60.0;
  std::printf("one block is %.2f ms: the floor of any latency through the program\n", 2000 * 1000.0 / 44100);
  for (const auto& kind : kinds) Measure(kind, steadySeconds);
  return 0;
}
