#include "sound_pulse_playback.h"

#include <algorithm>

#include "sample_conversion.h"

namespace {
// Silence kept ahead of the block being played, so that a block arriving a little late still
// finds the stream playing. With 25 ms the latency read before a block was written never fell
// below 12.6 ms in ten minutes on a null sink, the sink holding 3-8 ms of it; 20 ms would leave
// a block about 3 ms to be late.
constexpr std::uint32_t MarginMs = 25;
// The length of the blocks the client writes, about 45 ms: the server's buffer is sized for one
// block and two margins.
constexpr std::uint32_t BlockMs = 46;
// The most the sink itself may add to the margin before drift handling brings the latency down.
constexpr std::uint32_t SinkAllowanceMs = 30;
constexpr std::uint32_t RequestMs = 10;
constexpr std::size_t PullFrames = 4096;

std::uint32_t BytesFor(std::uint32_t ms, const pa_sample_spec& format) {
  return static_cast<std::uint32_t>(pa_usec_to_bytes(pa_usec_t{ms} * PA_USEC_PER_MSEC, &format));
}
}  // namespace

TPulsePlayback::TPulsePlayback(TPlaybackSource& source)
    : TPulseStream([&source] { source.PlaybackFailed(); }), Source(source) {}

TPulsePlayback::~TPulsePlayback() { Disconnect(); }

MMRESULT TPulsePlayback::Open(const TStreamFormat& format) {
  MarginFrames = std::size_t{format.SampleRate} * MarginMs / 1000;
  RateControl = TPlaybackRateControl((MarginMs + SinkAllowanceMs) / 1000.0);
  Pulled.resize(PullFrames * format.Channels);
  Widened.resize(Pulled.size());
  return TPulseStream::Open(
      format, "Monitor",
      [this](pa_stream* stream) {
        pa_stream_set_write_callback(stream, Writable, this);
        pa_stream_set_underflow_callback(stream, Underflowed, this);
      },
      [this](pa_stream* stream) {
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = BytesFor(BlockMs + 2 * MarginMs, SampleFormat);
        // Playback starts on the margin, which is written together with the first block.
        attributes.prebuf = BytesFor(MarginMs, SampleFormat);
        attributes.minreq = BytesFor(RequestMs, SampleFormat);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        return pa_stream_connect_playback(stream, nullptr, &attributes, flags, nullptr, nullptr);
      });
}

void TPulsePlayback::Kick() {
  TPulseLock lock(Loop());
  Transfer();
}

void TPulsePlayback::Flush() {
  TPulseLock lock(Loop());
  if (!Usable()) return;
  if (pa_operation* operation = pa_stream_flush(Stream, nullptr, nullptr)) pa_operation_unref(operation);
  NeedsMargin = true;
  RateControl.Restart();
}

void TPulsePlayback::Writable(pa_stream*, std::size_t, void* self) { static_cast<TPulsePlayback*>(self)->Transfer(); }

void TPulsePlayback::Underflowed(pa_stream*, void* self) {
  auto* playback = static_cast<TPulsePlayback*>(self);
  playback->UnderrunCount.fetch_add(1);
  playback->NeedsMargin = true;
  playback->RateControl.Restart();
}

void TPulsePlayback::Transfer() {
  if (!Usable()) return;
  bool first = true;
  while (std::size_t count = Source.Pull(Pulled.data(), Pulled.size())) {
    if (first) {
      if (NeedsMargin) WriteSilence(MarginFrames);
      else FollowDrift();
      NeedsMargin = false;
      first = false;
    }
    std::transform(Pulled.begin(), Pulled.begin() + static_cast<std::ptrdiff_t>(count), Widened.begin(), WidenSample);
    Resampler.Process(Widened.data(), count, Resampled);
    pa_stream_write(Stream, Resampled.data(), Resampled.size() * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE);
  }
}

void TPulsePlayback::WriteSilence(std::size_t frames) {
  std::vector<std::int16_t> silence(frames * SampleFormat.channels, 0);
  pa_stream_write(Stream, silence.data(), silence.size() * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE);
}

void TPulsePlayback::FollowDrift() {
  if (SampleFormat.channels != 1) return;  // the resampler is mono, as the monitoring stream is
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(Stream, &latency, &negative) != 0) return;
  Resampler.SetRatio(RateControl.Observe(negative ? 0.0 : static_cast<double>(latency) / PA_USEC_PER_SEC));
}
