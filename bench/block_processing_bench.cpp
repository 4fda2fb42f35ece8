// The cost of steps 2 to 7 for one block (copy into the ring, 2,000 points, playback write,
// fill and polyline, acknowledgement), with "Hear" ticked on the simulated sound system: once on
// a canvas that only counts, once on the form library's canvas under a private X server with the
// drawing sent to the display. A block lasts 45.35 ms; the target is under 1 % of it, 453 us.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench_window.h"
#include "block_processing.h"
#include "recorder_state.h"
#include "recorder_view.h"
#include "sound_simulated.h"

namespace {

class TCountingCanvas final : public TCanvas {
 public:
  TRect ClipRect() const override { return {0, 0, 466, 275}; }
  void FillRect(const TRect&) override { ++Calls; }
  void Polyline(const TPoint*, int) override { ++Calls; }
  void TextOut(std::int32_t, std::int32_t, const std::string&) override { ++Calls; }
  int Calls = 0;
};

class TBenchView final : public TRecorderView {
 public:
  explicit TBenchView(TCanvas& canvas) : Surface(canvas) {}
  std::int32_t DisplayWidth() const override { return 466; }
  std::int32_t DisplayHeight() const override { return 275; }
  TCanvas& DisplayCanvas() override { return Surface; }
  bool HearTicked() const override { return true; }
  TCanvas& Surface;
};


void RunBlocks(benchmark::State& state, TCanvas& canvas) {
  TSimulatedSoundSystem sim;
  UseSoundBackend(&sim);
  TBenchView view(canvas);
  RecorderView = &view;
  SetUpRecorder();
  TracePoints = new TPoint[SamplesPerBuffer];
  std::vector<char> samples(SamplesPerBuffer);
  for (int i = 0; i < SamplesPerBuffer; ++i) samples[i] = static_cast<char>(128 + 100 * std::sin(i * 0.03));
  WAVEHDR header{};
  header.lpData = samples.data();
  header.dwBufferLength = static_cast<DWORD>(SamplesPerBuffer);
  std::vector<double> blockMicroseconds;
  blockMicroseconds.reserve(1 << 20);  // growing it inside the timed loop slowed every block
  for (auto _ : state) {
    Recording = false;  // acknowledge: no capture device needed
    const auto began = std::chrono::steady_clock::now();
    ProcessBlock(&header);
    blockMicroseconds.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
    state.PauseTiming();
    sim.Advance(SamplesPerBuffer);  // the speaker plays the block, freeing its slot
    state.ResumeTiming();
  }
  // Single blocks, wall time: the median and the 99th percentile, a spread the mean hides.
  std::sort(blockMicroseconds.begin(), blockMicroseconds.end());
  if (!blockMicroseconds.empty()) {
    state.counters["median_us"] = blockMicroseconds[blockMicroseconds.size() / 2];
    state.counters["p99_us"] = blockMicroseconds[blockMicroseconds.size() * 99 / 100];
  }
  delete[] TracePoints;
  TracePoints = nullptr;
  Recording = false;
  TearDownRecorder();
  ReleaseRing();
  RecorderView = nullptr;
  UseSoundBackend(nullptr);
}

void BlockOnCountingCanvas(benchmark::State& state) {
  TCountingCanvas canvas;
  RunBlocks(state, canvas);
}
BENCHMARK(BlockOnCountingCanvas)->Unit(benchmark::kMicrosecond);


void BlockOnWindowCanvas(benchmark::State& state) {
  TBenchForm* form = ShownBenchForm();
  if (!form) {
    state.SkipWithError("no display");
    return;
  }
  RunBlocks(state, form->Box.Canvas());
}
BENCHMARK(BlockOnWindowCanvas)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
