#include "pipewire_capture.h"

#include <string>

#include "feedback_guard.h"
#include "sample_conversion.h"
#include "trouble_lines.h"
#include "wave_audio_trouble.h"

namespace {
// The graph hands over what it recorded every quantum: asked small, a block is complete soon
// after its last sample was heard.
constexpr const char* CaptureLatency = "128/48000";
// Silence from a recording stream that long is said; it is looked for this often.
constexpr double SilentSeconds = 1.0;
constexpr double WatchSeconds = 0.5;
// A stream that has handed nothing over for longer delivers nothing now: a stop need not wait
// for its next block. Many hand-overs long.
constexpr double DeliveringSeconds = 0.2;
}  // namespace

TPipeWireCapture::TPipeWireCapture(TCaptureSink& sink) : Sink(sink) {}

TPipeWireCapture::~TPipeWireCapture() {
  {
    TPipeWireLock lock(Loop());
    Watchdog.reset();
  }
  Disconnect();
  ForgetStream(this);
  ReleaseSoundTroubles(this);
}

MMRESULT TPipeWireCapture::Open(const TStreamFormat& format) {
  if (MMRESULT error = TPipeWireStream::Open(
          format, {"Microphone", "Capture", "pipewire-capture", PW_DIRECTION_INPUT, TWithoutServer::Fail}))
    return error;
  TPipeWireLock lock(Loop());
  Watchdog = std::make_unique<TPipeWireTimer>(LoopItself(), [this] { Watch(); });
  return MMSYSERR_NOERROR;
}

const char* TPipeWireCapture::Latency() const { return CaptureLatency; }

void TPipeWireCapture::StreamReady() {
  LastDelivery = SteadySeconds();
  SetActive(Running);
}

// Whatever it recorded, it records nothing now: it plays no part in a loop.
void TPipeWireCapture::ServerGone() { ForgetStream(this); }

// A desktop without a microphone has a speaker's monitor as its default source, and a user may
// choose one: what it records is a speaker's sound, not a microphone's. When it is the speaker
// "Hear" plays to, the guard keeps it from playing its own sound again.
void TPipeWireCapture::PeerKnown(std::optional<std::uint32_t> peer) {
  const bool monitor = peer && Graph().IsSink(*peer);
  SayRecordingMonitorOf(this, monitor ? *peer : NoSink);
  if (!peer || monitor == RecordingMonitor) return;
  RecordingMonitor = monitor;
  if (monitor) {
    SayTroubleBegins(TSoundTrouble::MonitorSource,
                     "recording \"" + Graph().Label(*peer) + "\", a speaker's monitor, not a microphone");
    HoldSoundTrouble(this, TSoundTrouble::MonitorSource);
  } else {
    ReleaseSoundTrouble(this, TSoundTrouble::MonitorSource);
  }
}

void TPipeWireCapture::SetRunning(bool running) {
  TPipeWireLock lock(Loop());
  Running = running;
  LastDelivery = SteadySeconds();
  if (Usable()) SetActive(running);
  if (Watchdog) Watchdog->Arm(Running ? WatchSeconds : -1);
}

bool TPipeWireCapture::Delivering() const {
  TPipeWireLock lock(Loop());
  return Running && Usable() && SteadySeconds() - LastDelivery < DeliveringSeconds;
}

void TPipeWireCapture::Watch() {
  // Without a server the server's own line has said why nothing comes.
  if (Running && !Offline() && !SilenceSaid && SteadySeconds() - LastDelivery > SilentSeconds) {
    SilenceSaid = true;
    SayTroubleBegins(TSoundTrouble::MicrophoneSilent, "the microphone has delivered nothing for a second");
    HoldSoundTrouble(this, TSoundTrouble::MicrophoneSilent);
  }
  if (Watchdog) Watchdog->Arm(Running ? WatchSeconds : -1);
}

void TPipeWireCapture::Process() {
  pw_buffer* buffer = pw_stream_dequeue_buffer(Stream);
  if (!buffer) return;
  const spa_data& data = buffer->buffer->datas[0];
  if (data.data && data.chunk && Running) {
    LastDelivery = SteadySeconds();
    if (SilenceSaid) {
      SilenceSaid = false;
      SayTroubleEnds(TSoundTrouble::MicrophoneSilent, "the microphone delivers again");
      ReleaseSoundTrouble(this, TSoundTrouble::MicrophoneSilent);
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
