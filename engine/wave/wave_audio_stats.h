#pragma once
// Counters of the wave audio service that the classic calls do not offer, for tests and
// benchmarks. Callable from any thread.

#include <cstdint>

#include "wave_audio.h"

// Bytes the capture backlog dropped because the client left no header queued for too long.
MMRESULT WaveInDroppedBytes(HWAVEIN hwi, std::uint64_t* dropped);
// Times the playback stream ran dry while it was playing.
MMRESULT WaveOutUnderruns(HWAVEOUT hwo, std::uint64_t* underruns);
// Bytes the playback stream dropped unplayed to bring a latency far over its target back down.
MMRESULT WaveOutDroppedBytes(HWAVEOUT hwo, std::uint64_t* dropped);
