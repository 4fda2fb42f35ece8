/*
 * Moves samples from the source towards the back end in two steps that share one buffer: PullPiece
 * fills Pulled, and PlayPiece widens and resamples it. OpenFeed comes first, since unsized buffers
 * make each pull ask for nothing.
 */
#include "playback_feed.h"

#include <algorithm>

#include "feedback_guard.h"
#include "sample_conversion.h"

namespace {
constexpr std::size_t PieceFrames = 4096;
}  // namespace

void TFedPlaybackStream::OpenFeed(int channels) {
  // Stereo gives 4096 * 2 = 8192 samples, one byte each.
  Pulled.resize(PieceFrames * static_cast<std::size_t>(channels));
  Widened.resize(Pulled.size());
}

bool TFedPlaybackStream::MayPlay(const void* stream, bool usable, bool offline, const std::function<void()>& silence) {
  if (!usable) {
    if (offline) DropQueued();
    return false;
  }
  if (FeedsBack(stream)) {
    DropQueued();
    silence();
    return false;
  }
  return true;
}

std::size_t TFedPlaybackStream::PullPiece() { return Source.Pull(Pulled.data(), Pulled.size()); }

const std::vector<std::int16_t>& TFedPlaybackStream::PlayPiece(std::size_t count) {
  std::transform(Pulled.begin(), Pulled.begin() + static_cast<std::ptrdiff_t>(count), Widened.begin(), WidenSample);
  Resampler.Process(Widened.data(), count, Resampled);
  return Resampled;
}

// Overwrites Pulled, so a piece not yet played is lost.
void TFedPlaybackStream::DropQueued() {
  while (std::size_t count = Source.Pull(Pulled.data(), Pulled.size())) DroppedCount.fetch_add(count);
}
