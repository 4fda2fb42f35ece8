#pragma once
// What an underflow notice of the monitoring stream means, judged where the stream is when the
// notice arrives. The notice comes a little after the fact: by then a write or an uncork may have
// refilled the stream, which then plays and must not be given a margin of silence in its middle.
// Pure: the playback stream acts on the verdict.

#include <cstdint>

enum class TUnderflow {
  Ignored,          // corked on purpose, the flush that dropped the excess, or already refilled after an uncork
  Refill,           // an uncorked stream's sink took its piece at once: nothing was late, but the next
                    // write starts on the margin
  RanDry,           // the next block tells, by when it comes, a late block from a pause in the writing
  RefilledTooLate,  // it ran dry before the last write, which restarted it: that block was late
};

struct TUnderflowNotice {
  bool Corked = false;
  double SinceDropSeconds = 1e9;    // since the excess was last dropped
  double SinceUncorkSeconds = 1e9;  // since the stream was last uncorked
  std::int64_t At = -1;             // the write index where it ran dry, as the server says; -1 unknown
  std::int64_t LastWriteFrom = -1;  // the write index where the last write (or uncork) began; -1 unknown
};

// An uncorked stream's sink may re-render what it had rendered ahead and take that much of the
// stream at once: a stream that runs dry that soon was not late. A flush is followed by notices
// of the emptiness it made.
constexpr double UncorkSettleSeconds = 0.5;
constexpr double DropSettleSeconds = 0.25;

constexpr TUnderflow JudgeUnderflow(const TUnderflowNotice& notice) {
  if (notice.Corked || notice.SinceDropSeconds < DropSettleSeconds) return TUnderflow::Ignored;
  // PipeWire places it up to a quantum before the end of what was written, PulseAudio at the end.
  const bool refilled = notice.At >= 0 && notice.LastWriteFrom >= 0 && notice.At <= notice.LastWriteFrom;
  if (notice.SinceUncorkSeconds < UncorkSettleSeconds) return refilled ? TUnderflow::Ignored : TUnderflow::Refill;
  return refilled ? TUnderflow::RefilledTooLate : TUnderflow::RanDry;
}
