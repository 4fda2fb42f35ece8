#pragma once
// A PipeWire playback stream to the default sink, tuned for live monitoring: the graph pulls a
// small quantum at a time from what the stream holds itself, and "Hear" is paced on that level
// (see monitor_pacing.h). While nothing is written the stream is inactive, so that the speaker
// may sleep; the next block starts it. While no server is there, or while the source recorded is
// this sink's own monitor (see feedback_guard.h), what is written is dropped at once.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "missed_cycles.h"
#include "monitor_pacing.h"
#include "pipewire_stream.h"
#include "playback_feed.h"
#include "ring_buffer.h"

class TPipeWirePlayback final : public TFedPlaybackStream, private TPipeWireStream {
 public:
  explicit TPipeWirePlayback(TPlaybackSource& source);
  ~TPipeWirePlayback() override;

  MMRESULT Open(const TStreamFormat& format);
  void Kick() override;
  void Flush() override;
  bool AsksALargerQuantum() const override { return AskedLarger.load(); }

 private:
  // On the graph's data thread, each cycle: the frames it asks for, from what is held.
  void Process() override;
  void StreamReady() override;
  void ServerGone() override;
  void PeerKnown(std::optional<std::uint32_t> peer) override;
  bool WantsActive() const override { return false; }
  const char* Latency() const override;

  // Under the loop's lock: no stream plays what was held.
  void ForgetHeld();
  // Under the loop's lock: hands everything queued in the source to the stream.
  void Transfer();
  // Before the first of `samples` written now: the margin after a pause or a run-dry, or else
  // the latency held to it; and the stream started.
  void BeginWrite(std::size_t samples);
  // Under the loop's lock: dropped and stopped, a pause begins at once.
  void Silence();
  void SetPlaying(bool playing);
  void IdleCheck();
  double HeldSeconds();
  // On the data thread, under HeldLock, before the first pull after a start.
  void SkipActivationDelay();
  // Under the loop's lock: a larger quantum asked for, once the graph is seen to miss cycles.
  void KeepUpWithTheGraph();

  // Under the loop's lock:
  bool Playing = false;  // active: the graph pulls from it
  std::optional<std::uint32_t> Sink;  // the node it plays to, once linked
  TMonitorPacing Pacing{TMonitorLatencyControl::PulledMargin, TStartTrim::Least};
  std::unique_ptr<TPipeWireTimer> IdleTimer;
  // Shared with the data thread, under HeldLock:
  std::mutex HeldLock;
  TRingBuffer<std::int16_t> Held;
  bool DataThreadPlays = false;  // ran dry counts only while it plays
  TMissedCycles Missed;
  std::atomic<bool> QuantumTooSmall{false};  // seen on the data thread, acted on in the loop
  std::atomic<bool> AskedLarger{false};  // set on the loop's thread, where the stream is made
  double RanDryAt = -1;          // steady seconds, when it ran dry and nobody has been told
  struct TStart {
    double At = -1;           // steady seconds, when the block that started it was written
    std::size_t Silence = 0;  // the samples of silence ahead of that block
  } Start;
};
