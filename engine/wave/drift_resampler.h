#pragma once
// Plays a stream of 16-bit samples at a ratio close to 1 by linear interpolation, carrying its
// position across calls. At a ratio of exactly 1 it copies sample for sample. Mono only: the
// monitoring stream has one channel.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

class TDriftResampler {
 public:
  // Input samples consumed per output sample. Coming back to 1 snaps to the nearest whole sample,
  // so that copying is exact again.
  void SetRatio(double ratio) {
    if (ratio == 1.0 && Step != 1.0) Position = std::round(Position);
    Step = ratio;
  }

  void Process(const std::int16_t* in, std::size_t count, std::vector<std::int16_t>& out) {
    out.clear();
    if (count == 0) return;
    if (Step == 1.0 && Position == 0.0) {
      out.assign(in, in + count);
    } else {
      // Position counts from in[0]; -1 is the last sample of the previous call.
      const double last = static_cast<double>(count) - 1.0;
      // Position is never below -1, so the whole part is found without floor, and the value is
      // rounded half away from zero without a library call: this loop runs for every sample.
      for (; Position <= last; Position += Step) {
        const std::ptrdiff_t index = Position < 0 ? -1 : static_cast<std::ptrdiff_t>(Position);
        const double before = index < 0 ? Previous : in[index];
        const double after = in[index + 1 < static_cast<std::ptrdiff_t>(count) ? index + 1 : index];
        const double value = before + (after - before) * (Position - static_cast<double>(index));
        out.push_back(static_cast<std::int16_t>(value < 0 ? value - 0.5 : value + 0.5));
      }
      Position -= static_cast<double>(count);
    }
    Previous = in[count - 1];
  }

 private:
  double Step = 1.0;
  double Position = 0.0;
  std::int16_t Previous = 0;
};
