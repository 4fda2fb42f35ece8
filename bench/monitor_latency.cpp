// Monitoring latency as a user gets it: the real program started fresh under Xvfb on a private
// sound server whose sink is idle, "Start" clicked and "Hear" ticked half a second later. An
// impulse is fed to the microphone every 250 ms over a quiet tone, stamped when it is written to
// the microphone's fifo and when it sounds on the speaker's monitor; an independent recorder on
// the microphone itself gives the measurement chain's own delay. Reported apart: the first two
// seconds after ticking "Hear", the steady state, and the seconds after the whole program was
// held up for 400 ms (SIGSTOP, then SIGCONT), as a loaded or swapping machine holds it up. Gaps
// of silence in what the speaker played (an underrun, or excess dropped) are counted per phase.
// Runs on each sound server named: monitor_latency [pulseaudio|pipewire|pipewire-48000]...
// BENCH_SECONDS sets the steady state's length (60 by default).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_window.h"
#include "sound_server.h"
#include "x_display.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr std::size_t Chunk = TSourceRecorder::ChunkBytes;  // 10 ms
constexpr std::size_t FeedBytes = 441;                       // 10 ms
constexpr int ChunksBetweenImpulses = 25;                    // 250 ms
constexpr std::uint8_t Impulse = 255;
// The tone under the impulses: a triangle of 40 steps each way around silence, so that silence
// (128) lasting more than half a millisecond is a gap in what was played.
constexpr std::size_t GapBytes = 22;
constexpr std::size_t BurstBytes = 20;

double Since(TClock::time_point from, TClock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// Writes the tone with a short full-scale burst every 250 ms, in real time and with no lead, and
// stamps the write of each burst.
std::vector<TClock::time_point> FeedImpulses(const TSoundServer& server, std::atomic<bool>& stop) {
  std::vector<TClock::time_point> fed;
  const int fd = open(server.MicrophoneFifo().c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return fed;
  std::vector<std::uint8_t> bytes(FeedBytes);
  std::size_t phase = 0;
  auto next = TClock::now();
  for (int chunk = 0; !stop; ++chunk) {
    for (auto& byte : bytes) {
      const std::size_t step = phase++ % 80;
      byte = static_cast<std::uint8_t>(step < 40 ? 108 + step : 188 - step);
    }
    const bool impulse = chunk % ChunksBetweenImpulses == ChunksBetweenImpulses - 1;
    if (impulse) {
      std::fill_n(bytes.begin(), BurstBytes, Impulse);
      fed.push_back(TClock::now());
    }
    if (write(fd, bytes.data(), bytes.size()) < 0) std::this_thread::sleep_for(1ms);
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  close(fd);
  return fed;
}

struct TRecording {
  std::vector<TClock::time_point> Impulses;  // when each burst sounded
  std::vector<TClock::time_point> Gaps;      // when each stretch of silence began
};

// A source that plays in real time (a sink's monitor, and PipeWire's pipe source, on the graph
// clock) hands over a chunk once its last byte has sounded, so a byte sounded the rest of its
// chunk before the chunk arrived. PulseAudio's pipe source hands on what is written at once.
TRecording Read(TSourceRecorder& recorder, bool realTime) {
  const auto bytes = recorder.Recorded();
  const auto arrivals = recorder.ChunkArrivals();
  const auto when = [&](std::size_t i) {
    const auto rest = std::chrono::microseconds(realTime ? 1'000'000 * (Chunk - i % Chunk) / 44100 : 0);
    return arrivals[i / Chunk] - std::chrono::duration_cast<TClock::duration>(rest);
  };
  TRecording recording;
  std::size_t silent = 0;
  for (std::size_t i = 0; i < bytes.size() && i / Chunk < arrivals.size(); ++i) {
    if (bytes[i] >= 200) {
      recording.Impulses.push_back(when(i));
      i += BurstBytes;
    }
    silent = bytes[i] == 128 ? silent + 1 : 0;
    if (silent == GapBytes) recording.Gaps.push_back(when(i + 1 - GapBytes));
  }
  return recording;
}

struct TDelay {
  TClock::time_point Fed;
  double Ms;
};

std::vector<TDelay> Delays(const std::vector<TClock::time_point>& fed, const std::vector<TClock::time_point>& heard) {
  std::vector<TDelay> delays;
  for (const auto& when : fed) {
    const auto match = std::find_if(heard.begin(), heard.end(), [&](const auto& h) { return h > when; });
    const double ms = match == heard.end() ? 1e9 : std::chrono::duration<double, std::milli>(*match - when).count();
    if (ms < 1000) delays.push_back({when, ms});
  }
  return delays;
}

struct TPhase {
  const char* Name;
  TClock::time_point From, To;
};

void Report(const TPhase& phase, const std::vector<TDelay>& delays, const std::vector<TClock::time_point>& gaps,
            double chainMs) {
  std::vector<double> ms;
  for (const auto& delay : delays)
    if (delay.Fed >= phase.From && delay.Fed < phase.To) ms.push_back(delay.Ms - chainMs);
  std::sort(ms.begin(), ms.end());
  const auto gapCount = std::count_if(gaps.begin(), gaps.end(), [&](auto g) { return g >= phase.From && g < phase.To; });
  if (ms.empty()) {
    std::printf("  %-34s no impulse heard, gaps %td\n", phase.Name, gapCount);
    return;
  }
  const auto at = [&](std::size_t percent) { return ms[std::min(ms.size() - 1, ms.size() * percent / 100)]; };
  std::printf("  %-34s impulses %3zu  median %6.1f ms  p99 %6.1f  worst %6.1f  best %6.1f  gaps %td\n", phase.Name,
              ms.size(), at(50), at(99), ms.back(), ms.front(), gapCount);
}

void Measure(const std::string& kind, double steadySeconds) {
  setenv("TEST_SOUND_SERVER", kind.c_str(), 1);
  TSoundServer server;
  TXDisplay display;
  std::atomic<bool> stop{false};
  std::vector<TClock::time_point> fed;
  std::thread feeder([&] { fed = FeedImpulses(server, stop); });
  auto speaker = std::make_unique<TSourceRecorder>(server);
  auto microphone = std::make_unique<TSourceRecorder>(server, "mic");

  TProgram program;
  program.ClickButton();
  std::this_thread::sleep_for(500ms);
  program.ClickHear();
  const auto heard = TClock::now();
  const auto learnt = heard + 10s;
  const auto steadyEnd = learnt + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(steadySeconds));
  std::this_thread::sleep_until(steadyEnd);
  program.Process.Signal(SIGSTOP);
  const auto stopped = TClock::now();
  std::this_thread::sleep_for(400ms);
  program.Process.Signal(SIGCONT);
  const auto resumed = TClock::now();
  std::this_thread::sleep_for(10s);
  program.Process.Signal(SIGTERM);
  program.Process.Wait(5);
  const TRecording onSpeaker = Read(*speaker, true);
  const TRecording onMicrophone = Read(*microphone, server.IsPipeWire());
  // A recorder of the microphone waits for data to end: stop it while the feed goes on.
  speaker.reset();
  microphone.reset();
  stop = true;
  feeder.join();

  std::vector<double> chain;
  for (const auto& delay : Delays(fed, onMicrophone.Impulses)) chain.push_back(delay.Ms);
  std::sort(chain.begin(), chain.end());
  const double chainMs = chain.empty() ? 0 : chain[chain.size() / 2];
  const auto delays = Delays(fed, onSpeaker.Impulses);
  std::printf("%s: from the microphone source to the speaker's monitor, the chain's own %.1f ms taken off; "
              "held up for %.0f ms\n",
              server.Name(), chainMs, 1000 * Since(stopped, resumed));
  Report({"first 2 s after ticking Hear", heard, heard + 2s}, delays, onSpeaker.Gaps, chainMs);
  Report({"2 s to 10 s", heard + 2s, learnt}, delays, onSpeaker.Gaps, chainMs);
  Report({"steady state", learnt, steadyEnd}, delays, onSpeaker.Gaps, chainMs);
  Report({"first 2 s after the hold-up", stopped, resumed + 2s}, delays, onSpeaker.Gaps, chainMs);
  Report({"2 s to 10 s after the hold-up", resumed + 2s, resumed + 10s}, delays, onSpeaker.Gaps, chainMs);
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
