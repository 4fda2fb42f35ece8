#include "sound_pulse_capture.h"

#include "sample_conversion.h"

namespace {
// The server hands over what it recorded every 10 ms: small next to a 45 ms block, so a block is
// complete soon after its last sample was heard.
constexpr std::uint32_t FragmentMs = 10;
}

TPulseCapture::TPulseCapture(TCaptureSink& sink) : TPulseStream([&sink] { sink.CaptureFailed(); }), Sink(sink) {}

TPulseCapture::~TPulseCapture() { Disconnect(); }

MMRESULT TPulseCapture::Open(const TStreamFormat& format) {
  return TPulseStream::Open(
      format, "Microphone", "pulse-capture", [this](pa_stream* stream) { pa_stream_set_read_callback(stream, Readable, this); },
      [this](pa_stream* stream) {
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FragmentMs * PA_USEC_PER_MSEC, &SampleFormat));
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        return pa_stream_connect_record(stream, nullptr, &attributes, flags);
      });
}

void TPulseCapture::SetRunning(bool running) {
  TPulseLock lock(Loop());
  if (!Usable()) return;
  if (pa_operation* operation = pa_stream_cork(Stream, running ? 0 : 1, nullptr, nullptr))
    pa_operation_unref(operation);
}

void TPulseCapture::Readable(pa_stream*, std::size_t, void* self) { static_cast<TPulseCapture*>(self)->ReadAvailable(); }

void TPulseCapture::ReadAvailable() {
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_readable_size(Stream) > 0 && pa_stream_peek(Stream, &data, &bytes) == 0 && bytes > 0) {
    const std::size_t samples = bytes / sizeof(std::int16_t);
    Narrowed.resize(samples);
    if (data) {
      const auto* wide = static_cast<const std::int16_t*>(data);
      for (std::size_t i = 0; i < samples; ++i) Narrowed[i] = NarrowSample(wide[i]);
    } else {
      Narrowed.assign(samples, 128);  // a hole in the recording: keep the time line, as silence
    }
    pa_stream_drop(Stream);
    Sink.Captured(Narrowed.data(), Narrowed.size());
  }
}
