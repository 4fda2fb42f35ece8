#pragma once
// A PulseAudio playback stream to the default sink, tuned for live monitoring: a margin of silence
// ahead of the first block (and after a run-dry), learnt down to what the stream needs; excess
// dropped when the latency is far over it, and a playback ratio that follows clock drift. While
// no server is there, what is written is dropped at once.

#include <atomic>
#include <vector>

#include "drift_resampler.h"
#include "monitor_latency_control.h"
#include "sound_pulse_stream.h"

class TPulsePlayback final : public TPlaybackStream, private TPulseStream {
 public:
  explicit TPulsePlayback(TPlaybackSource& source);
  ~TPulsePlayback() override;

  MMRESULT Open(const TStreamFormat& format);
  void Kick() override;
  void Flush() override;
  std::uint64_t Underruns() const override { return UnderrunCount.load(); }
  std::uint64_t DroppedBytes() const override { return DroppedCount.load(); }

 private:
  void Prepare(pa_stream* stream) override;
  int ConnectStream(pa_stream* stream) override;
  void StreamReady() override;
  void ServerGone() override { Transfer(); }
  static void Writable(pa_stream* stream, std::size_t bytes, void* self);
  static void Underflowed(pa_stream* stream, void* self);
  // Under the loop's lock: hands everything queued in the source to the server.
  void Transfer();
  // Under the loop's lock: drops what the server holds; the next write starts on the margin.
  void DropHeld();
  void WriteSilence(std::size_t frames);
  // Before a block of `samples` is written to a playing stream: drops the excess or sets the ratio.
  void HoldLatency(std::size_t samples);
  // What the server holds of the stream, in seconds, beyond what the sink itself holds.
  bool ReadLevel(double& seconds) const;

  TPlaybackSource& Source;
  std::atomic<std::uint64_t> UnderrunCount{0};
  std::atomic<std::uint64_t> DroppedCount{0};
  // Under the loop's lock:
  bool NeedsMargin = true;
  double DroppedAt = -1e9;  // steady seconds
  TMonitorLatencyControl Latency;
  TDriftResampler Resampler;
  std::vector<std::uint8_t> Pulled;
  std::vector<std::int16_t> Widened;
  std::vector<std::int16_t> Resampled;
};
