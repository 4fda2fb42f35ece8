#include "sound_pulse_capture.h"

#include <algorithm>
#include <string>

#include "feedback_guard.h"
#include "sample_conversion.h"
#include "server_reports.h"
#include "wave_audio_trouble.h"

namespace {
// The server hands over what it recorded every 10 ms: small next to a 45 ms block, so a block is
// complete soon after its last sample was heard. PipeWire's graph runs its microphone at the
// fragment's quantum: at 256 frames, a block waits less for the hand-over that completes it.
constexpr std::uint32_t FragmentMs = 10;
constexpr std::uint32_t PipeWireFragmentFrames = 256;
}  // namespace

TPulseCapture::TPulseCapture(TCaptureSink& sink) : Sink(sink) {}

TPulseCapture::~TPulseCapture() {
  Disconnect();
  ForgetStream(this);
  ReleaseSoundTroubles(this);
}

MMRESULT TPulseCapture::Open(const TStreamFormat& format) {
  if (MMRESULT error = TPulseStream::Open(format, "Microphone", "pulse-capture", TWithoutServer::Fail)) return error;
  TPulseLock lock(Loop());
  pa_mainloop_api* api = Api();
  Watchdog = api->time_new(api, nullptr, Watch, this);
  return MMSYSERR_NOERROR;
}

void TPulseCapture::Prepare(pa_stream* stream) {
  pa_stream_set_read_callback(stream, Readable, this);
  pa_stream_set_moved_callback(stream, Moved, this);
}

int TPulseCapture::ConnectStream(pa_stream* stream) {
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = ServedByPipeWire()
                            ? static_cast<std::uint32_t>(PipeWireFragmentFrames * pa_frame_size(&SampleFormat))
                            : static_cast<std::uint32_t>(pa_usec_to_bytes(FragmentMs * PA_USEC_PER_MSEC, &SampleFormat));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
  return pa_stream_connect_record(stream, nullptr, &attributes, flags);
}

void TPulseCapture::StreamReady() {
  Watcher.Restarted(SteadySeconds());
  Apply();
  AskWhatSourceItIs();
}

// Whatever it recorded, it records nothing now: it plays no part in a loop.
void TPulseCapture::ServerGone() { ForgetStream(this); }

void TPulseCapture::Moved(pa_stream*, void* self) { static_cast<TPulseCapture*>(self)->AskWhatSourceItIs(); }

void TPulseCapture::AskWhatSourceItIs() {
  if (!Usable()) return;
  LetRun(pa_context_get_source_info_by_index(pa_stream_get_context(Stream), pa_stream_get_device_index(Stream),
                                             SourceKnown, this));
}

// When the monitor is the speaker "Hear" plays to, the guard keeps it from playing its own sound
// again.
void TPulseCapture::SourceKnown(pa_context*, const pa_source_info* info, int last, void* self) {
  if (last || !info) return;
  auto* capture = static_cast<TPulseCapture*>(self);
  const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  SayRecordingMonitorOf(capture, monitor ? info->monitor_of_sink : NoSink);
  capture->Watcher.SourceIs(monitor, info->description ? info->description : info->name);
}

void TPulseCapture::SetRunning(bool running) {
  TPulseLock lock(Loop());
  Watcher.SetRunning(running, SteadySeconds());
  Apply();
  ArmWatch();
}

bool TPulseCapture::Delivering() const {
  TPulseLock lock(Loop());
  return Usable() && Watcher.Delivering(SteadySeconds());
}

void TPulseCapture::Apply() {
  if (!Usable()) return;
  LetRun(pa_stream_cork(Stream, Watcher.Running() ? 0 : 1, nullptr, nullptr));
}

void TPulseCapture::ArmWatch() {
  if (Watchdog) RestartTimer(Api(), Watchdog, Watcher.Running() ? TCaptureWatch::WatchSeconds : -1);
}

void TPulseCapture::Watch(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* capture = static_cast<TPulseCapture*>(self);
  capture->Watcher.Look(SteadySeconds(), capture->Offline());
  capture->ArmWatch();
}

void TPulseCapture::Readable(pa_stream*, std::size_t bytes, void* self) {
  static_cast<TPulseCapture*>(self)->ReadAvailable(bytes);
}

void TPulseCapture::ReadAvailable(std::size_t readable) {
  const void* data = nullptr;
  std::size_t bytes = 0;
  Watcher.Delivered(SteadySeconds());
  // As much as the server said is there, without asking again: each call costs a system call.
  while (readable > 0 && pa_stream_peek(Stream, &data, &bytes) == 0 && bytes > 0) {
    readable -= std::min(readable, bytes);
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
