// What one block's drawing costs on the form library's canvas under a private X server: a black
// fill of the designed 466 x 275 display area and a 2,000-point polyline, sent to the display.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench_window.h"

namespace {



void DrawBlock(benchmark::State& state) {
  TBenchForm* form = ShownBenchForm();
  if (!form) {
    state.SkipWithError("no display");
    return;
  }
  std::vector<TPoint> points(2000);
  for (int i = 0; i < 2000; ++i)
    points[i] = TPoint{i * 466 / 2000, static_cast<std::int32_t>(137 + 120 * std::sin(i * 0.05))};
  TCanvas& canvas = form->Box.Canvas();
  canvas.Pen.Color = clLime;
  for (auto _ : state) {
    canvas.Brush.Color = clBlack;
    canvas.FillRect(canvas.ClipRect());
    canvas.Polyline(points.data(), static_cast<int>(points.size()));
    FlushDisplay();  // count the X server's work too
  }
}
BENCHMARK(DrawBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
