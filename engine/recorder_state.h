#pragma once
// The recorder state: the engine's one set of variables for the program's life, and the set-up
// and teardown that the main window's creation and destruction run. Window's thread only: the
// capture notification posts its block there and touches none of this. Recording is atomic all
// the same, as the flag that carries the stop handshake.

#include <array>
#include <atomic>
#include <cstdint>

#include "global_memory.h"
#include "graphics.h"
#include "wave_audio.h"

inline constexpr int RingSlotCount = 11;  // about half a second of blocks

extern std::int32_t SamplesPerBuffer;
extern std::uint16_t Channels;
extern std::uint16_t BitsPerSample;
extern std::int32_t SampleRate;
extern std::int32_t BytesPerSecond;
extern std::int32_t PlaybackBufferBytes;
extern WAVEFORMATEX WaveFormat;
extern HWAVEOUT PlaybackDevice;
extern std::array<std::uint8_t*, RingSlotCount> RingSlots;
extern std::array<WAVEHDR, RingSlotCount> PlaybackHeaders;
extern std::int32_t RingIndex;
extern HWAVEIN CaptureDevice;
extern HGLOBAL CaptureMemory;
extern WAVEHDR CaptureHeader;
extern TPoint* TracePoints;
extern float ScaleX;
extern float ScaleY;
extern std::atomic<bool> Recording;

// Fixes the format, opens the playback device and builds the ring with its prepared headers.
void SetUpRecorder();
// Resets the playback device, unprepares the ring's headers (slot 0 first) and closes the device.
void TearDownRecorder();
// At program end, after the teardown: frees the ring slots.
void ReleaseRing();
