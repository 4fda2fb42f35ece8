#pragma once
// A PulseAudio playback stream to the default sink, tuned for live monitoring: a small margin of
// silence ahead of the first block (and after a run-dry), and a playback ratio that follows clock drift.

#include <atomic>
#include <vector>

#include "drift_resampler.h"
#include "playback_rate_control.h"
#include "sound_pulse_stream.h"

class TPulsePlayback final : public TPlaybackStream, private TPulseStream {
 public:
  explicit TPulsePlayback(TPlaybackSource& source);
  ~TPulsePlayback() override;

  MMRESULT Open(const TStreamFormat& format);
  void Kick() override;
  void Flush() override;
  std::uint64_t Underruns() const override { return UnderrunCount.load(); }

 private:
  static void Writable(pa_stream* stream, std::size_t bytes, void* self);
  static void Underflowed(pa_stream* stream, void* self);
  // Under the loop's lock: hands everything queued in the source to the server.
  void Transfer();
  void WriteSilence(std::size_t frames);
  void FollowDrift();
  void FitBufferTo(std::size_t samples);

  TPlaybackSource& Source;
  std::atomic<std::uint64_t> UnderrunCount{0};
  // Under the loop's lock:
  bool NeedsMargin = true;
  std::size_t MarginFrames = 0;
  pa_buffer_attr Buffering{};
  std::size_t LargestWriteFrames = 0;
  TPlaybackRateControl RateControl{0};
  TDriftResampler Resampler;
  std::vector<std::uint8_t> Pulled;
  std::vector<std::int16_t> Widened;
  std::vector<std::int16_t> Resampled;
};
