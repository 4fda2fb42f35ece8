#include "block_processing.h"

#include <cstring>
#include <vector>

#include "messages.h"
#include "recorder_state.h"
#include "recorder_view.h"

std::atomic<std::uint64_t> CaptureGeneration{0};

namespace {
// A trace point's coordinates depend only on the sample's place and value and on the scales: they
// are worked out once for each size of the area, and a block only looks them up.
class TCoordinateTables {
 public:
  void Follow(float scaleX, float scaleY) {
    if (scaleX != ForScaleX || static_cast<std::int32_t>(X.size()) != SamplesPerBuffer) {
      X.resize(static_cast<std::size_t>(SamplesPerBuffer));
      for (std::size_t i = 0; i < X.size(); ++i) X[i] = RoundCoordinate(static_cast<long double>(i) * scaleX);
      ForScaleX = scaleX;
    }
    if (scaleY != ForScaleY) {
      for (int b = 0; b < 256; ++b) Y[b] = RoundCoordinate((256 - b) * static_cast<long double>(scaleY));
      ForScaleY = scaleY;
    }
  }
  std::vector<std::int32_t> X;
  std::int32_t Y[256] = {};

 private:
  float ForScaleX = -1, ForScaleY = -1;
};
TCoordinateTables Coordinates;
}  // namespace

std::int32_t RoundCoordinate(long double x) {
  const auto truncated = static_cast<std::int64_t>(x);
  const long double fraction = x - static_cast<long double>(truncated);
  const auto tenths = static_cast<std::int64_t>(fraction * 10);
  return static_cast<std::int32_t>(tenths > 4 ? truncated + 1 : truncated);
}

void CaptureCallback(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (message != WIM_DATA) return;
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  const std::uint64_t generation = CaptureGeneration.load();
  PostToWindowThread([header, generation] {
    if (generation == CaptureGeneration.load()) ProcessBlock(header);
  });
}

void ProcessBlock(WAVEHDR* header) {
  TRecorderView& view = *RecorderView;

  ScaleY = static_cast<float>(view.DisplayHeight() / 256.0L);
  ScaleX = static_cast<float>(view.DisplayWidth() / static_cast<long double>(SamplesPerBuffer));

  // A slot still queued for playback (playback 11 blocks behind) may still be read by the
  // device: it keeps its bytes, and this block is drawn from the header but not played.
  const bool slotFree = !(HeaderFlags(PlaybackHeaders[RingIndex]) & WHDR_INQUEUE);
  const auto* samples = reinterpret_cast<const std::uint8_t*>(header->lpData);
  if (slotFree) {
    std::memcpy(RingSlots[RingIndex], header->lpData, static_cast<std::size_t>(SamplesPerBuffer));
    samples = RingSlots[RingIndex];
  }

  Coordinates.Follow(ScaleX, ScaleY);
  for (std::int32_t i = 0; i < SamplesPerBuffer; ++i)
    TracePoints[i] = TPoint{Coordinates.X[static_cast<std::size_t>(i)], Coordinates.Y[samples[i]]};

  if (view.HearTicked() && slotFree) {
    waveOutWrite(PlaybackDevice, &PlaybackHeaders[RingIndex], sizeof(WAVEHDR));
    if (++RingIndex > RingSlotCount - 1) RingIndex = 0;
  }

  TCanvas& canvas = view.DisplayCanvas();
  canvas.Brush.Color = clBlack;
  canvas.FillRect(canvas.ClipRect());
  view.DrawUnderTrace(canvas);
  canvas.Polyline(TracePoints, SamplesPerBuffer);

  if (Recording.load()) waveInAddBuffer(CaptureDevice, header, sizeof(WAVEHDR));
  else Recording.store(true);
}
