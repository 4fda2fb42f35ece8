#include "pipewire_capture.h"

#include "feedback_guard.h"
#include "sample_conversion.h"
#include "wave_audio_trouble.h"

namespace {
// The graph hands over what it recorded every quantum: a block waits for the one that completes
// it. Twice the playback's: with "Hear" off a microphone's graph wakes half as often, and with it
// on in one graph the playback's smaller quantum rules.
constexpr const char* CaptureLatency = "256/44100";
}  // namespace

TPipeWireCapture::TPipeWireCapture(TCaptureSink& sink) : Sink(sink) {}

TPipeWireCapture::~TPipeWireCapture() {
  Disconnect([this] {
    Watchdog.reset();
    std::lock_guard guard(AgainLock);
    if (AgainEvent) pw_loop_destroy_source(LoopItself(), AgainEvent);
    AgainEvent = nullptr;
  });
  ForgetStream(this);
  ReleaseSoundTroubles(this);
}

MMRESULT TPipeWireCapture::Open(const TStreamFormat& format) {
  if (MMRESULT error = TPipeWireStream::Open(
          format, {"Microphone", "Capture", "pipewire-capture", PW_DIRECTION_INPUT, TWithoutServer::Fail}))
    return error;
  TPipeWireLock lock(Loop());
  Watchdog = std::make_unique<TPipeWireTimer>(LoopItself(), [this] { Watch(); });
  AgainEvent = pw_loop_add_event(LoopItself(), DeliversAgain, this);
  return MMSYSERR_NOERROR;
}

const char* TPipeWireCapture::Latency() const { return CaptureLatency; }

void TPipeWireCapture::StreamReady() {
  Watcher.Restarted(SteadySeconds());
  SetActive(Watcher.Running());
}

// Whatever it recorded, it records nothing now: it plays no part in a loop.
void TPipeWireCapture::ServerGone() { ForgetStream(this); }

// When the monitor is the speaker "Hear" plays to, the guard keeps it from playing its own sound
// again.
void TPipeWireCapture::PeerKnown(std::optional<std::uint32_t> peer) {
  const bool monitor = peer && Graph().IsSink(*peer);
  SayRecordingMonitorOf(this, monitor ? *peer : NoSink);
  if (peer) Watcher.SourceIs(monitor, Graph().Label(*peer));
}

void TPipeWireCapture::SetRunning(bool running) {
  TPipeWireLock lock(Loop());
  Watcher.SetRunning(running, SteadySeconds());
  if (Usable()) SetActive(running);
  Watch();
}

bool TPipeWireCapture::Delivering() const {
  TPipeWireLock lock(Loop());
  return Usable() && Watcher.Delivering(SteadySeconds());
}

void TPipeWireCapture::Watch() {
  Watcher.Look(SteadySeconds(), Offline());
  if (Watchdog) Watchdog->Arm(Watcher.Running() ? TCaptureWatch::WatchSeconds : -1);
}

void TPipeWireCapture::DeliversAgain(void* self, std::uint64_t) {
  static_cast<TPipeWireCapture*>(self)->Watcher.EndSilence();
}

void TPipeWireCapture::Process() {
  pw_buffer* buffer = pw_stream_dequeue_buffer(Stream);
  if (!buffer) return;
  const spa_data& data = buffer->buffer->datas[0];
  if (data.data && data.chunk && Watcher.Running()) {
    if (Watcher.Heard(SteadySeconds())) {
      std::lock_guard guard(AgainLock);
      if (AgainEvent) pw_loop_signal_event(LoopItself(), AgainEvent);
    }
    const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
    const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
    const auto* wide = reinterpret_cast<const std::int16_t*>(static_cast<const std::uint8_t*>(data.data) + offset);
    Narrowed.resize(size / sizeof(std::int16_t));
    for (std::size_t i = 0; i < Narrowed.size(); ++i) Narrowed[i] = NarrowSample(wide[i]);
    if (!Narrowed.empty()) Sink.Captured(Narrowed.data(), Narrowed.size());
  }
  pw_stream_queue_buffer(Stream, buffer);
}
