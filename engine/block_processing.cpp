#include "block_processing.h"

#include <cstring>

#include "messages.h"
#include "recorder_state.h"
#include "recorder_view.h"

std::atomic<std::uint64_t> CaptureGeneration{0};
TRecorderView* RecorderView = nullptr;

namespace {
template <typename TReal>
std::int32_t Rounded(TReal x) {
  const auto truncated = static_cast<std::int64_t>(x);
  const TReal fraction = x - static_cast<TReal>(truncated);
  const auto tenths = static_cast<std::int64_t>(fraction * 10);
  return static_cast<std::int32_t>(tenths > 4 ? truncated + 1 : truncated);
}
}  // namespace

std::int32_t RoundCoordinate(long double x) { return Rounded(x); }
std::int32_t RoundCoordinate(double x) { return Rounded(x); }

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

  for (std::int32_t i = 0; i < SamplesPerBuffer; ++i) {
    const std::uint8_t b = samples[i];
    TracePoints[i] = TPoint{RoundCoordinate(i * static_cast<double>(ScaleX)),
                            RoundCoordinate((256 - b) * static_cast<double>(ScaleY))};
  }

  if (view.HearTicked() && slotFree) {
    waveOutWrite(PlaybackDevice, &PlaybackHeaders[RingIndex], sizeof(WAVEHDR));
    if (++RingIndex > RingSlotCount - 1) RingIndex = 0;
  }

  TCanvas& canvas = view.DisplayCanvas();
  canvas.Brush.Color = clBlack;
  canvas.FillRect(canvas.ClipRect());
  canvas.Polyline(TracePoints, SamplesPerBuffer);

  if (Recording.load()) waveInAddBuffer(CaptureDevice, header, sizeof(WAVEHDR));
  else Recording.store(true);
}
