#include "sound_pulse_playback.h"

#include <algorithm>
#include <chrono>

#include "sample_conversion.h"

namespace {
// Silence kept ahead of the block being played, so that a block arriving a little late still
// finds the stream playing; the headroom it leaves is measured under Soak in docs/performance.md.
constexpr std::uint32_t MarginMs = 25;
// The most the sink itself may add to the margin before drift handling brings the latency down.
constexpr std::uint32_t SinkAllowanceMs = 30;
constexpr std::uint32_t RequestMs = 10;
constexpr std::size_t PullFrames = 4096;

std::uint32_t BytesFor(std::uint32_t ms, const pa_sample_spec& format) {
  return static_cast<std::uint32_t>(pa_usec_to_bytes(pa_usec_t{ms} * PA_USEC_PER_MSEC, &format));
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
        Buffering.maxlength = static_cast<std::uint32_t>(-1);
        Buffering.tlength = BytesFor(2 * MarginMs, SampleFormat);  // grows with the first write
        // Playback starts on the margin, which is written together with the first block.
        Buffering.prebuf = BytesFor(MarginMs, SampleFormat);
        Buffering.minreq = BytesFor(RequestMs, SampleFormat);
        Buffering.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        return pa_stream_connect_playback(stream, nullptr, &Buffering, flags, nullptr, nullptr);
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
  const bool starting = NeedsMargin;
  std::size_t transferred = 0;
  while (std::size_t count = Source.Pull(Pulled.data(), Pulled.size())) {
    if (transferred == 0) {
      if (NeedsMargin) WriteSilence(MarginFrames);
      else FollowDrift();
      NeedsMargin = false;
    }
    transferred += count;
    std::transform(Pulled.begin(), Pulled.begin() + static_cast<std::ptrdiff_t>(count), Widened.begin(), WidenSample);
    Resampler.Process(Widened.data(), count, Resampled);
    pa_stream_write(Stream, Resampled.data(), Resampled.size() * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE);
  }
  if (starting) FitBufferTo(transferred);
}

// The server's buffer holds a block and two margins. The block is what the client wrote when
// the stream started playing: one header, whatever its length; the largest such start counts.
void TPulsePlayback::FitBufferTo(std::size_t samples) {
  const std::size_t frames = samples / SampleFormat.channels;
  if (frames <= LargestWriteFrames) return;
  LargestWriteFrames = frames;
  Buffering.tlength = static_cast<std::uint32_t>(pa_frame_size(&SampleFormat) * frames) +
                      BytesFor(2 * MarginMs, SampleFormat);
  if (pa_operation* operation = pa_stream_set_buffer_attr(Stream, &Buffering, nullptr, nullptr))
    pa_operation_unref(operation);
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
  Resampler.SetRatio(
      RateControl.Observe(negative ? 0.0 : static_cast<double>(latency) / PA_USEC_PER_SEC, SteadySeconds()));
}
