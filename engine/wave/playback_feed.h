#pragma once
// What both back ends' playback streams share: the counters, and what "Hear" gives them, taken
// from the source a piece at a time, widened to 16 bits and played at the drift resampler's ratio;
// or, while nothing may be played, dropped and counted. All of it under the back end's loop lock,
// but the counters, which any thread may read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "drift_resampler.h"
#include "sound_backend.h"

class TFedPlaybackStream : public TPlaybackStream {
 public:
  std::uint64_t Underruns() const final { return UnderrunCount.load(); }
  std::uint64_t DroppedBytes() const final { return DroppedCount.load(); }
  double MarginSeconds() const final { return LearntMargin.load(); }

 protected:
  explicit TFedPlaybackStream(TPlaybackSource& source) : Source(source) {}
  ~TFedPlaybackStream() = default;

  // Sizes the pieces for `channels`.
  void OpenFeed(int channels);
  // Whether what is written may be played now by `stream`. Not while it is unusable: with no
  // server (`offline`) what is written is dropped, as it would be stale by the time one came back.
  // Nor while the source recorded is this sink's own monitor (feedback_guard.h): then it is
  // dropped, and `silence` runs.
  bool MayPlay(const void* stream, bool usable, bool offline, const std::function<void()>& silence);
  // The next piece: the samples taken from the source, 0 when none were queued.
  std::size_t PullPiece();
  // What the `count` samples pulled last play as, at the resampler's ratio now.
  const std::vector<std::int16_t>& PlayPiece(std::size_t count);
  void DropQueued();

  TDriftResampler Resampler;
  std::atomic<std::uint64_t> UnderrunCount{0};
  std::atomic<std::uint64_t> DroppedCount{0};
  std::atomic<double> LearntMargin{0};

 private:
  TPlaybackSource& Source;
  std::vector<std::uint8_t> Pulled;
  std::vector<std::int16_t> Widened;
  std::vector<std::int16_t> Resampled;
};
