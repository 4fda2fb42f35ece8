#include "capture_control.h"

#include <chrono>
#include <cstdio>

#include "block_processing.h"
#include "messages.h"
#include "recorder_state.h"
#include "wave_audio_stats.h"

namespace {
bool Stopping = false;

void ReportFailure(const char* what, MMRESULT result) {
  char text[128];
  waveInGetErrorText(result, text, sizeof text);
  std::fprintf(stderr, "Microphone Recorder: %s: %s\n", what, text);
}

// Dispatches the window's messages until the next block acknowledges the stop, or the bound.
void WaitForLastBlock() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(StopWaitSeconds);
  for (;;) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (Recording.load() || left <= 0) break;
    WaitForMessages(left);
  }
  if (!Recording.load())
    std::fprintf(stderr, "Microphone Recorder: the microphone stopped delivering sound; capture ended\n");
}
}  // namespace

bool StartCapture() {
  if (Stopping) {
    std::fprintf(stderr, "Microphone Recorder: still stopping; press Start again\n");
    return false;
  }
  RingIndex = 0;
  ++CaptureGeneration;
  const MMRESULT opened = waveInOpen(&CaptureDevice, WAVE_MAPPER, &WaveFormat,
                                     reinterpret_cast<DWORD_PTR>(&CaptureCallback), 0, CALLBACK_FUNCTION);
  if (opened != MMSYSERR_NOERROR) {
    CaptureDevice = nullptr;
    ReportFailure("cannot open the microphone", opened);
    return false;
  }
  const DWORD bytes = WaveFormat.nBlockAlign * static_cast<DWORD>(SamplesPerBuffer);
  CaptureMemory = GlobalAlloc(GMEM_FIXED, bytes);
  if (!CaptureMemory) {
    waveInClose(CaptureDevice);
    CaptureDevice = nullptr;
    ReportFailure("cannot start capture", MMSYSERR_NOMEM);
    return false;
  }
  CaptureHeader.lpData = static_cast<char*>(GlobalLock(CaptureMemory));
  CaptureHeader.dwBufferLength = bytes;
  CaptureHeader.dwFlags = 0;
  waveInPrepareHeader(CaptureDevice, &CaptureHeader, sizeof(WAVEHDR));
  waveInAddBuffer(CaptureDevice, &CaptureHeader, sizeof(WAVEHDR));
  TracePoints = new TPoint[static_cast<std::size_t>(SamplesPerBuffer)];
  Recording.store(true);
  waveInStart(CaptureDevice);
  return true;
}

void StopCapture() {
  if (Stopping) return;
  waveOutReset(PlaybackDevice);
  if (!Recording.load()) return;

  Stopping = true;
  Recording.store(false);
  // A microphone that delivers nothing now has no block coming to wait for: its stream is still
  // connecting, or its sound server is away or its recording stalled, which the service says.
  bool delivering = false;
  WaveInDelivering(CaptureDevice, &delivering);
  if (delivering) WaitForLastBlock();
  Recording.store(false);

  waveInReset(CaptureDevice);
  waveInUnprepareHeader(CaptureDevice, &CaptureHeader, sizeof(WAVEHDR));
  waveInClose(CaptureDevice);
  CaptureDevice = nullptr;
  GlobalUnlock(CaptureMemory);
  GlobalFree(CaptureMemory);
  CaptureMemory = nullptr;
  delete[] TracePoints;
  TracePoints = nullptr;
  ++CaptureGeneration;  // a block posted before now, such as one the reset returned, is dropped
  Stopping = false;
}
