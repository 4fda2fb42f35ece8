#pragma once
// A PulseAudio playback stream to the default sink, tuned for live monitoring: a margin of silence
// ahead of the first block (and after a run-dry), learnt down to what the stream needs; excess
// dropped when the latency is far over it, and a playback ratio that follows clock drift. All of
// it works on what the stream itself holds: the sink's own latency is measured and kept apart.
// While nothing is written the stream is corked, so that the speaker may sleep; the next block
// uncorks it. While no server is there, or while the source recorded is this sink's own monitor
// (see feedback_guard.h), what is written is dropped at once.

#include <vector>

#include "monitor_pacing.h"
#include "playback_feed.h"
#include "sink_latency.h"
#include "sound_pulse_stream.h"

class TPulsePlayback final : public TFedPlaybackStream, private TPulseStream {
 public:
  explicit TPulsePlayback(TPlaybackSource& source);
  ~TPulsePlayback() override;

  MMRESULT Open(const TStreamFormat& format);
  void Kick() override;
  void Flush() override;

 private:
  void Prepare(pa_stream* stream) override;
  int ConnectStream(pa_stream* stream) override;
  void StreamReady() override;
  void ServerGone() override;
  static void Writable(pa_stream* stream, std::size_t bytes, void* self);
  static void Underflowed(pa_stream* stream, void* self);
  static void Moved(pa_stream* stream, void* self);
  static void LatencyReported(pa_stream* stream, void* self);
  static void IdleCheck(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);
  // Under the loop's lock: what was learnt of the stream's latency and its sink is forgotten.
  void LearnAfresh();
  // Under the loop's lock: hands everything queued in the source to the server.
  void Transfer();
  // Before the first of `samples` written now: the margin after a pause or a run-dry, or else
  // the latency held to it (the excess dropped, the ratio set); and the stream uncorked.
  void BeginWrite(std::size_t samples);
  void Write(const std::int16_t* samples, std::size_t count);
  // Under the loop's lock: drops what the server holds (the pacing knows it: the next write
  // starts on the margin).
  void DropHeld();
  // Under the loop's lock: dropped and corked, a pause begins at once.
  void Silence();
  void WriteSilence(std::size_t frames);
  // The level the margin and the drift work on, in seconds: what the stream holds on the server
  // plus what the sink holds above the least it has held lately (its floor, see TSinkLatency),
  // as of now (the report's age taken off): smooth where either alone saws.
  bool ReadLevel(double& seconds);
  // Under the loop's lock: what the server takes at once when the stream is uncorked, beyond
  // the margin.
  double UncorkTake() const;
  // Corked, the next write starts on the margin.
  void SetCorked(bool corked);
  // Corks the stream once it has had nothing for a block longer than what was written lasts.
  void ArmIdleCheck(double seconds);

  // Under the loop's lock:
  bool Corked = true;  // as the stream is connected, so that the speaker sleeps until "Hear"
  bool WriteFailureSaid = false;
  double DroppedAt = -1e9;  // steady seconds
  double UncorkedAt = -1e9;
  std::int64_t LastWriteFrom = -1;  // the write index where the last write began, when known
  // Of what the write BeginWrite began hands over, skipped rather than played: what it does not
  // cover is not carried to the next write, whose looks measure what the stream still holds.
  std::size_t SkipSamples = 0;
  pa_time_event* IdleTimer = nullptr;  // freed with the loop
  TMonitorPacing Pacing;
  TSinkLatency Sink;
};
