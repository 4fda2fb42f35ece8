#include "sound_pulse_playback.h"

#include <algorithm>

#include "feedback_guard.h"
#include "server_reports.h"
#include "underflow_judgement.h"

namespace {
// The buffer's attributes (docs/performance.md has how each was found). The client writes past the
// target and the server keeps it: its requests only wake the stream's loop. PulseAudio: requests
// every 40 ms, and the sink holds 5 ms ahead of the stream (less renders in tiny pieces, more is
// heard). PipeWire: a block and two safe margins of target, and early requests of 256 frames,
// which set a desktop speaker's quantum to 256 (fewer, and a 44,100 Hz graph plays with gaps).
constexpr double RequestSeconds = 0.040;
constexpr std::uint32_t PipeWireRequestFrames = 256;  // whole: in seconds it would round down to 255
constexpr double SinkAheadSeconds = 0.005;
constexpr double PipeWireTargetSeconds = 0.095;
// What a stream may still hold when the idle check finds nothing written and count as run out:
// a stream that ran dry plays nothing less than its prebuffer, the least margin.
constexpr double RunOutSeconds = 0.005;
constexpr double IdleRecheckSeconds = 0.020;

// What the server is asked to hold of the stream.
double TargetSeconds(bool pipeWire) { return pipeWire ? PipeWireTargetSeconds : 2 * RequestSeconds + SinkAheadSeconds; }

std::uint32_t BytesFor(double seconds, const pa_sample_spec& format) {
  return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC), &format));
}
}  // namespace

TPulsePlayback::TPulsePlayback(TPlaybackSource& source) : TFedPlaybackStream(source) {}

TPulsePlayback::~TPulsePlayback() {
  Disconnect();
  ForgetStream(this);
}

MMRESULT TPulsePlayback::Open(const TStreamFormat& format) {
  OpenFeed(format.Channels);
  if (MMRESULT error = TPulseStream::Open(format, "Hear", "pulse-playback", TWithoutServer::Wait)) return error;
  TPulseLock lock(Loop());
  IdleTimer = Api()->time_new(Api(), nullptr, IdleCheck, this);
  return MMSYSERR_NOERROR;
}

void TPulsePlayback::Prepare(pa_stream* stream) {
  pa_stream_set_write_callback(stream, Writable, this);
  pa_stream_set_underflow_callback(stream, Underflowed, this);
  pa_stream_set_latency_update_callback(stream, LatencyReported, this);
  pa_stream_set_moved_callback(stream, Moved, this);
}

// On another sink, whose latency is its own: learnt afresh, the next write on the margin.
void TPulsePlayback::Moved(pa_stream* stream, void* self) {
  auto* playback = static_cast<TPulsePlayback*>(self);
  playback->LearnAfresh();
  SayPlayingTo(self, pa_stream_get_device_index(stream));
}

void TPulsePlayback::ServerGone() {
  ForgetStream(this);
  Transfer();
}

// Only while playing, and settled: an idle sink may render far ahead, and an uncorked one
// reports at first what it held before.
void TPulsePlayback::LatencyReported(pa_stream* stream, void* self) {
  auto* playback = static_cast<TPulsePlayback*>(self);
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (!timing || playback->Corked || SteadySeconds() - playback->UncorkedAt < UncorkSettleSeconds) return;
  playback->Sink.Observe(static_cast<double>(timing->sink_usec) / PA_USEC_PER_SEC, SteadySeconds());
}

int TPulsePlayback::ConnectStream(pa_stream* stream) {
  pa_buffer_attr buffering{};
  buffering.maxlength = static_cast<std::uint32_t>(-1);
  const bool pipeWire = ServedByPipeWire();
  buffering.tlength = BytesFor(TargetSeconds(pipeWire), SampleFormat);
  // Playback starts on the margin, which is written together with the first block.
  buffering.prebuf = BytesFor(TMonitorLatencyControl::LeastMargin, SampleFormat);
  buffering.minreq = pipeWire ? static_cast<std::uint32_t>(PipeWireRequestFrames * pa_frame_size(&SampleFormat))
                              : BytesFor(RequestSeconds, SampleFormat);
  buffering.fragsize = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED |
                                                    (pipeWire ? PA_STREAM_EARLY_REQUESTS : 0));
  return pa_stream_connect_playback(stream, nullptr, &buffering, flags, nullptr, nullptr);
}

// A new stream, perhaps on a new server and sink.
void TPulsePlayback::StreamReady() {
  Corked = true;
  LearnAfresh();
  SayPlayingTo(this, pa_stream_get_device_index(Stream));
  Transfer();
}

void TPulsePlayback::LearnAfresh() {
  // A new stream on PulseAudio starts on the safe margin: an idle sink that wakes for it takes more
  // of its first blocks than their lateness (docs/performance.md), and may take what a start
  // holds a second or more later, so nothing is skipped. PipeWire's graph pulls from what its
  // pulse server holds, a quantum at a time.
  if (ServedByPipeWire())
    Pacing.StartAfresh(TMonitorLatencyControl::PulledMargin, TStartTrim::Average);
  else
    Pacing.StartAfresh(TMonitorLatencyControl::SafeMargin, TStartTrim::None);
  Sink.Restart();
  Resampler.SetRatio(1.0);
}

void TPulsePlayback::Kick() {
  TPulseLock lock(Loop());
  Transfer();
}

void TPulsePlayback::Flush() {
  TPulseLock lock(Loop());
  if (Usable()) Silence();
}

void TPulsePlayback::Silence() {
  DropHeld();
  SetCorked(true);
  Pacing.Emptied();
  if (IdleTimer) Api()->time_restart(IdleTimer, nullptr);
}

void TPulsePlayback::Writable(pa_stream*, std::size_t, void* self) { static_cast<TPulsePlayback*>(self)->Transfer(); }

void TPulsePlayback::Underflowed(pa_stream* stream, void* self) {
  auto* playback = static_cast<TPulsePlayback*>(self);
  const double now = SteadySeconds();
  const TUnderflowNotice notice{playback->Corked, now - playback->DroppedAt, now - playback->UncorkedAt,
                                pa_stream_get_underflow_index(stream), playback->LastWriteFrom};
  switch (JudgeUnderflow(notice)) {
    case TUnderflow::Ignored: return;
    case TUnderflow::Refill: playback->Pacing.NeedMargin(); return;
    case TUnderflow::RanDry: playback->Pacing.RanDry(now); return;
    case TUnderflow::RefilledTooLate:
      playback->UnderrunCount.fetch_add(1);
      playback->Pacing.RefilledLate();
      return;
  }
}

void TPulsePlayback::IdleCheck(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* playback = static_cast<TPulsePlayback*>(self);
  if (!playback->Usable() || playback->Corked) return;
  double level = 0;
  if (playback->ReadLevel(level) && level > RunOutSeconds) {
    // What was written plays longer than was thought.
    playback->ArmIdleCheck(std::max(level, IdleRecheckSeconds));
    return;
  }
  playback->SetCorked(true);
}

void TPulsePlayback::Transfer() {
  // Feeding back, what the speaker held of its own sound goes too: it plays silence until the loop
  // is broken, and the next block then starts on the margin, as after a pause.
  if (!MayPlay(this, Usable(), Offline(), [this] { if (!Corked) Silence(); })) return;
  std::size_t transferred = 0, written = 0;
  while (const std::size_t count = PullPiece()) {
    if (transferred == 0) {
      const pa_timing_info* timing = pa_stream_get_timing_info(Stream);
      LastWriteFrom = timing && !timing->write_index_corrupt ? timing->write_index : -1;
      BeginWrite(count);
    }
    transferred += count;
    const std::vector<std::int16_t>& played = PlayPiece(count);
    // What the server holds is the server's: a skip is taken from the head of what comes next.
    const std::size_t skipped = std::min(SkipSamples, played.size());
    SkipSamples -= skipped;
    DroppedCount.fetch_add(skipped);
    Write(played.data() + skipped, played.size() - skipped);
    written += played.size() - skipped;
  }
  if (transferred == 0) return;
  // A fresh report for the next block's reading.
  LetRun(pa_stream_update_timing_info(Stream, nullptr, nullptr));
  const double seconds = static_cast<double>(written / SampleFormat.channels) / SampleFormat.rate;
  Pacing.Wrote(seconds);
  // What was written runs out after the margin and itself; a block after that, it has paused.
  ArmIdleCheck(Pacing.Margin() + 2 * seconds);
}

void TPulsePlayback::BeginWrite(std::size_t samples) {
  const double seconds = static_cast<double>(samples / SampleFormat.channels) / SampleFormat.rate;
  const double now = SteadySeconds();
  double level = 0;
  const bool known = ReadLevel(level);
  Pacing.RunsDryBelow(Sink.TakenFromTheStream(TargetSeconds(ServedByPipeWire())));
  const TWritePlan plan =
      Pacing.BeginWrite(seconds, now, known ? std::optional(level) : std::nullopt, Corked, Corked ? UncorkTake() : 0);
  if (plan.Underrun) UnderrunCount.fetch_add(1);
  LearntMargin.store(Pacing.Margin());
  if (plan.DropHeld) {
    DropHeld();
    DroppedCount.fetch_add(static_cast<std::uint64_t>(level * SampleFormat.rate) * SampleFormat.channels);
    DroppedAt = now;
  }
  SkipSamples = static_cast<std::size_t>(plan.SkipSeconds * SampleFormat.rate) * SampleFormat.channels;
  // The resampler is mono, as the monitoring stream is.
  Resampler.SetRatio(SampleFormat.channels == 1 ? plan.Ratio : 1.0);
  if (plan.SilenceSeconds > 0) WriteSilence(static_cast<std::size_t>(plan.SilenceSeconds * SampleFormat.rate));
  if (Corked) SetCorked(false);
}

void TPulsePlayback::Write(const std::int16_t* samples, std::size_t count) {
  if (pa_stream_write(Stream, samples, count * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE) == 0) return;
  DroppedCount.fetch_add(count);
  if (WriteFailureSaid) return;
  WriteFailureSaid = true;
  const std::string line = std::string("cannot play: ") + pa_strerror(pa_context_errno(pa_stream_get_context(Stream)));
  SayLine(line.c_str());
}

void TPulsePlayback::DropHeld() { LetRun(pa_stream_flush(Stream, nullptr, nullptr)); }

void TPulsePlayback::WriteSilence(std::size_t frames) {
  const std::vector<std::int16_t> silence(frames * SampleFormat.channels, 0);
  Write(silence.data(), silence.size());
}

// From the last timing report, aged by the time since: the server's smoothed interpolation
// wanders by milliseconds between its reports, which would read as drift.
bool TPulsePlayback::ReadLevel(double& seconds) {
  const pa_timing_info* timing = pa_stream_get_timing_info(Stream);
  if (!timing || timing->write_index_corrupt || timing->read_index_corrupt || !Sink.Known()) return false;
  const double queued = static_cast<double>(timing->write_index - timing->read_index) /
                        static_cast<double>(pa_bytes_per_second(&SampleFormat));
  const double sink = static_cast<double>(timing->sink_usec) / PA_USEC_PER_SEC;
  const double age = static_cast<double>(pa_timeval_age(&timing->timestamp)) / PA_USEC_PER_SEC;
  seconds = std::max(0.0, queued + sink - Sink.Floor() - age);
  return true;
}

// An uncorked stream's sink takes its piece at once, as it re-renders what it had rendered ahead:
// the margin is what is left after that. PipeWire starts an uncorked stream anywhere in its
// graph's cycle and may take a request more at once; short of it, the stream played some 10 ms
// lower after each "Hear" and now and then ran dry.
double TPulsePlayback::UncorkTake() const {
  return Sink.Piece() + (ServedByPipeWire() ? static_cast<double>(PipeWireRequestFrames) / SampleFormat.rate : 0);
}

void TPulsePlayback::SetCorked(bool corked) {
  Corked = corked;
  if (corked) Pacing.NeedMargin();  // what it held is gone or stale by the next write
  if (!corked) UncorkedAt = SteadySeconds();
  LetRun(pa_stream_cork(Stream, corked ? 1 : 0, nullptr, nullptr));
}

void TPulsePlayback::ArmIdleCheck(double seconds) {
  if (IdleTimer) RestartTimer(Api(), IdleTimer, seconds);  // made once the loop runs
}
