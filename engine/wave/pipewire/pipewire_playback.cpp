#include "pipewire_playback.h"

#include <algorithm>
#include <utility>

#include "feedback_guard.h"

namespace {
// The graph's quantum this stream asks for: the speaker's graph runs at the least its streams ask.
// A machine that misses the small one's cycles is given the microphone's.
constexpr const char* PlaybackLatency = "128/44100";
constexpr const char* BusyMachineLatency = "256/44100";
// What a stream may still hold when the idle check finds nothing written and count as run out.
constexpr double RunOutSeconds = 0.005;
constexpr double IdleRecheckSeconds = 0.020;
// Held beyond this, what is written is dropped: a graph that does not pull (no sink) is not fed
// for ever.
constexpr double MostHeldSeconds = 2.0;
}  // namespace

TPipeWirePlayback::TPipeWirePlayback(TPlaybackSource& source) : TFedPlaybackStream(source) {}

TPipeWirePlayback::~TPipeWirePlayback() {
  Disconnect([this] { IdleTimer.reset(); });
  ForgetStream(this);
}

MMRESULT TPipeWirePlayback::Open(const TStreamFormat& format) {
  OpenFeed(format.Channels);
  Held = TRingBuffer<std::int16_t>(static_cast<std::size_t>(MostHeldSeconds * format.SampleRate) * format.Channels);
  if (MMRESULT error = TPipeWireStream::Open(
          format, {"Hear", "Playback", "pipewire-playback", PW_DIRECTION_OUTPUT, TWithoutServer::Wait}))
    return error;
  TPipeWireLock lock(Loop());
  IdleTimer = std::make_unique<TPipeWireTimer>(LoopItself(), [this] { IdleCheck(); });
  return MMSYSERR_NOERROR;
}

const char* TPipeWirePlayback::Latency() const {
  return AskedLarger.load() ? BusyMachineLatency : PlaybackLatency;
}

void TPipeWirePlayback::KeepUpWithTheGraph() {
  if (!QuantumTooSmall.exchange(false)) return;
  AskedLarger = true;
  LatencyChanged();
}

// A new stream, perhaps on a new server and sink: made inactive, nothing learnt holds, and what
// the last one held is stale.
void TPipeWirePlayback::StreamReady() {
  ForgetHeld();
  Sink.reset();
  Pacing.StartAfresh();
  Resampler.SetRatio(1.0);
  Transfer();
}

void TPipeWirePlayback::ServerGone() {
  ForgetStream(this);
  ForgetHeld();
  Transfer();
}

void TPipeWirePlayback::ForgetHeld() {
  Playing = false;
  std::lock_guard guard(HeldLock);
  Held.Clear();
  DataThreadPlays = false;
  Missed.Paused();
  RanDryAt = -1;
  Start = {};
}

// On another sink, whose timing is its own: learnt afresh, the next write on the margin.
void TPipeWirePlayback::PeerKnown(std::optional<std::uint32_t> peer) {
  SayPlayingTo(this, peer ? *peer : NoSink);
  if (!peer) return;
  if (Sink && *Sink != *peer) Pacing.StartAfresh();
  Sink = peer;
}

void TPipeWirePlayback::Kick() {
  TPipeWireLock lock(Loop());
  Transfer();
}

void TPipeWirePlayback::Flush() {
  TPipeWireLock lock(Loop());
  if (Usable()) Silence();
}

void TPipeWirePlayback::Silence() {
  {
    std::lock_guard guard(HeldLock);
    Held.Clear();
    Start = {};
  }
  SetPlaying(false);
  Pacing.Emptied();
  if (IdleTimer) IdleTimer->Arm(-1);
}

void TPipeWirePlayback::SetPlaying(bool playing) {
  Playing = playing;
  if (!playing) Pacing.NeedMargin();  // what it held is gone or stale by the next write
  {
    std::lock_guard guard(HeldLock);
    DataThreadPlays = playing;
    RanDryAt = -1;
    Missed.Paused();
  }
  SetActive(playing);
}

double TPipeWirePlayback::HeldSeconds() {
  std::lock_guard guard(HeldLock);
  return static_cast<double>(Held.Size() / Format.channels) / Format.rate;
}

void TPipeWirePlayback::IdleCheck() {
  if (!Usable() || !Playing) return;
  const double held = HeldSeconds();
  if (held > RunOutSeconds) {
    // What was written plays longer than was thought.
    IdleTimer->Arm(std::max(held, IdleRecheckSeconds));
    return;
  }
  SetPlaying(false);
}

void TPipeWirePlayback::Transfer() {
  if (!MayPlay(this, Usable(), Offline(), [this] { if (Playing) Silence(); })) return;
  KeepUpWithTheGraph();
  std::size_t transferred = 0;
  while (const std::size_t count = PullPiece()) {
    if (transferred == 0) BeginWrite(count);
    transferred += count;
    const std::vector<std::int16_t>& played = PlayPiece(count);
    std::lock_guard guard(HeldLock);
    DroppedCount.fetch_add(played.size() - Held.Put(played.data(), played.size()));
  }
  if (transferred == 0) return;
  const double seconds = static_cast<double>(transferred / Format.channels) / Format.rate;
  Pacing.Wrote(seconds);
  // What was written runs out after the margin and itself; a block after that, it has paused.
  if (IdleTimer) IdleTimer->Arm(Pacing.Margin() + 2 * seconds);
}

void TPipeWirePlayback::BeginWrite(std::size_t samples) {
  const double seconds = static_cast<double>(samples / Format.channels) / Format.rate;
  const double now = SteadySeconds();
  double level = 0, dryAt = -1;
  {
    std::lock_guard guard(HeldLock);
    level = static_cast<double>(Held.Size() / Format.channels) / Format.rate;
    std::swap(dryAt, RanDryAt);
  }
  if (dryAt >= 0) Pacing.RanDry(dryAt);
  const TWritePlan plan = Pacing.BeginWrite(seconds, now, level, !Playing, 0);
  if (plan.Underrun) UnderrunCount.fetch_add(1);
  LearntMargin.store(Pacing.Margin());
  // The resampler is mono, as the monitoring stream is.
  Resampler.SetRatio(Format.channels == 1 ? plan.Ratio : 1.0);
  {
    std::lock_guard guard(HeldLock);
    if (plan.DropHeld) {
      DroppedCount.fetch_add(Held.Size());
      Held.Clear();
    }
    const auto skipped = static_cast<std::size_t>(plan.SkipSeconds * Format.rate) * Format.channels;
    DroppedCount.fetch_add(Held.Skip(skipped));
    const std::size_t silence = static_cast<std::size_t>(plan.SilenceSeconds * Format.rate) * Format.channels;
    Held.Put(nullptr, silence);
    if (!Playing) Start = {now, silence};
  }
  if (!Playing) SetPlaying(true);
}

// The graph starts pulling from a stream made active a while after the block that started it was
// written (some 5 ms on an idle machine, far more on a loaded one), and all it plays would be that
// much later for as long as it plays. The margin covers the dips of the blocks after the first
// around their average, not the first one's own: up to a margin of the delay is kept for it, and
// what is beyond is skipped from the silence ahead of it. What the blocks after it then show held
// beyond the margin for certain is skipped at the last of the pacing's looks (TMonitorPacing).
void TPipeWirePlayback::SkipActivationDelay() {
  if (Start.At < 0) return;
  const auto late = static_cast<std::size_t>((SteadySeconds() - Start.At) * Format.rate) * Format.channels;
  if (late > Start.Silence) Held.Skip(std::min(Start.Silence, late - Start.Silence));
  Start = {};
}

void TPipeWirePlayback::Process() {
  pw_buffer* buffer = pw_stream_dequeue_buffer(Stream);
  if (!buffer) return;
  spa_data& data = buffer->buffer->datas[0];
  if (!data.data) {
    pw_stream_queue_buffer(Stream, buffer);
    return;
  }
  const std::uint32_t stride = sizeof(std::int16_t) * Format.channels;
  std::uint64_t frames = data.maxsize / stride;
  if (buffer->requested) frames = std::min<std::uint64_t>(frames, buffer->requested);
  auto* out = static_cast<std::int16_t*>(data.data);
  const std::size_t wanted = static_cast<std::size_t>(frames) * Format.channels;
  {
    std::lock_guard guard(HeldLock);
    if (DataThreadPlays && Missed.Cycle(SteadySeconds(), static_cast<double>(frames) / Format.rate))
      QuantumTooSmall.store(true);
    SkipActivationDelay();
    const std::size_t given = Held.Take(out, wanted);
    std::fill(out + given, out + wanted, std::int16_t{0});
    if (given < wanted && DataThreadPlays && RanDryAt < 0) RanDryAt = SteadySeconds();
  }
  data.chunk->offset = 0;
  data.chunk->stride = static_cast<std::int32_t>(stride);
  data.chunk->size = static_cast<std::uint32_t>(wanted * sizeof(std::int16_t));
  pw_stream_queue_buffer(Stream, buffer);
}
