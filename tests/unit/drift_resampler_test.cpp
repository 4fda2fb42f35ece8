/*
 * Runs ramps through the resampler in chunks: at ratio 1 the samples must come back unchanged, and
 * at other ratios the output must keep an even slope, also where two chunks meet.
 */
#include "drift_resampler.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

std::vector<std::int16_t> Ramp(std::size_t count, int from = 0, int step = 10) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(from + step * static_cast<int>(i));
  return samples;
}

std::vector<std::int16_t> InChunks(TDriftResampler& resampler, const std::vector<std::int16_t>& in,
                                   std::size_t chunk) {
  std::vector<std::int16_t> all, out;
  for (std::size_t done = 0; done < in.size(); done += chunk) {
    resampler.Process(in.data() + done, std::min(chunk, in.size() - done), out);
    // Process replaces what `out` held, so each chunk's output is gathered before the next call.
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

TEST(DriftResampler, AtRatioOneCopiesSampleForSample) {
  TDriftResampler resampler;
  const auto in = Ramp(3000, -15000, 7);
  EXPECT_EQ(InChunks(resampler, in, 441), in);
}

TEST(DriftResampler, OtherRatiosChangeTheLengthAndFollowTheSignalAcrossChunks) {
  for (double ratio : {1.005, 0.995}) {
    SCOPED_TRACE(ratio);
    TDriftResampler resampler;
    resampler.SetRatio(ratio);
    const auto in = Ramp(20000, -20000, 2);
    const auto out = InChunks(resampler, in, 333);
    // The ratio is input samples per output sample: 20,000 in give about 19,900 at 1.005 and about
    // 20,100 at 0.995.
    EXPECT_NEAR(static_cast<double>(out.size()), in.size() / ratio, 2.0);
    // Linear interpolation of a ramp lies on the ramp, whatever the chunks.
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_NEAR(out[i] - out[i - 1], 2 * ratio, 1.01) << i;
  }
}

TEST(DriftResampler, BackAtRatioOneItCopiesExactlyAgain) {
  TDriftResampler resampler;
  resampler.SetRatio(1.004);
  InChunks(resampler, Ramp(5000), 400);
  resampler.SetRatio(1.0);
  const auto in = Ramp(2000, 100, 3);
  std::vector<std::int16_t> out;
  // This pass may still start from a position between samples left by ratio 1.004, so its output
  // is overwritten by the second pass, and only that is compared.
  resampler.Process(in.data(), in.size(), out);
  resampler.Process(in.data(), in.size(), out);
  EXPECT_EQ(out, in);
}

}  // namespace

