/*
 * Holds the variables shared by capture and playback, and builds and dismantles the playback side.
 * SetUpRecorder has to run before StartCapture, which sizes its buffer and trace points from the
 * format fixed here. TearDownRecorder has to come before ReleaseRing, because the prepared headers
 * point into the slots.
 */
#include "recorder_state.h"

std::int32_t SamplesPerBuffer = 0;
std::uint16_t Channels = 0;
std::uint16_t BitsPerSample = 0;
std::int32_t SampleRate = 0;
std::int32_t BytesPerSecond = 0;
std::int32_t PlaybackBufferBytes = 0;
WAVEFORMATEX WaveFormat{};
HWAVEOUT PlaybackDevice = nullptr;
std::array<std::uint8_t*, RingSlotCount> RingSlots{};
std::array<WAVEHDR, RingSlotCount> PlaybackHeaders{};
std::int32_t RingIndex = 0;
HWAVEIN CaptureDevice = nullptr;
HGLOBAL CaptureMemory = nullptr;
WAVEHDR CaptureHeader{};
TPoint* TracePoints = nullptr;
float ScaleX = 0;
float ScaleY = 0;
std::atomic<bool> Recording{false};

void SetUpRecorder() {
  SamplesPerBuffer = 2000;
  Channels = 1;
  SampleRate = 44100;
  BitsPerSample = 8;

  // 1 * 44100 * 8 / 8 gives 44100 bytes a second, so a 2000-byte block lasts about 45 ms.
  BytesPerSecond = Channels * SampleRate * BitsPerSample / 8;
  PlaybackBufferBytes = (BitsPerSample / 8) * SamplesPerBuffer * Channels;
  WaveFormat.wFormatTag = WAVE_FORMAT_PCM;
  WaveFormat.nChannels = Channels;
  WaveFormat.nSamplesPerSec = static_cast<DWORD>(SampleRate);
  WaveFormat.nAvgBytesPerSec = static_cast<DWORD>(BytesPerSecond);
  WaveFormat.nBlockAlign = static_cast<WORD>((BitsPerSample / 8) * Channels);
  WaveFormat.wBitsPerSample = BitsPerSample;
  WaveFormat.cbSize = 0;

  // Without a sound server this fails; the later playback calls then have no effect.
  if (waveOutOpen(&PlaybackDevice, 0, &WaveFormat, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) PlaybackDevice = nullptr;

  for (int slot = 0; slot < RingSlotCount; ++slot) {
    // One byte per sample equals PlaybackBufferBytes only for 8-bit mono; a wider format needs
    // larger slots.
    RingSlots[slot] = new std::uint8_t[SamplesPerBuffer]();
    PlaybackHeaders[slot] = WAVEHDR{};
    PlaybackHeaders[slot].lpData = reinterpret_cast<char*>(RingSlots[slot]);
    PlaybackHeaders[slot].dwBufferLength = static_cast<DWORD>(PlaybackBufferBytes);
    waveOutPrepareHeader(PlaybackDevice, &PlaybackHeaders[slot], sizeof(WAVEHDR));
  }
}

void TearDownRecorder() {
  // The reset returns queued blocks first, since a header still queued cannot be unprepared.
  waveOutReset(PlaybackDevice);
  for (auto& header : PlaybackHeaders) waveOutUnprepareHeader(PlaybackDevice, &header, sizeof(WAVEHDR));
  waveOutClose(PlaybackDevice);
  PlaybackDevice = nullptr;
}

void ReleaseRing() {
  for (auto& slot : RingSlots) {
    delete[] slot;
    // Nulled so that a second call deletes nothing.
    slot = nullptr;
  }
}
