#pragma once
// What the wave audio service knows of its devices and the classic calls do not offer: counters
// for tests and benchmarks, and whether a microphone is delivering. Callable from any thread.

#include <cstdint>

#include "wave_audio.h"

// Bytes the capture backlog dropped because the client left no header queued for too long.
MMRESULT WaveInDroppedBytes(HWAVEIN hwi, std::uint64_t* dropped);
// Whether the device records and its microphone is delivering now: false while the sound server
// is away or the recording has stalled, when no block is coming soon.
MMRESULT WaveInDelivering(HWAVEIN hwi, bool* delivering);
// Times the playback stream ran dry while it was playing.
MMRESULT WaveOutUnderruns(HWAVEOUT hwo, std::uint64_t* underruns);
// Bytes the playback stream dropped unplayed: to bring a latency far over its target back down,
// and what was written while no sound server was there.
MMRESULT WaveOutDroppedBytes(HWAVEOUT hwo, std::uint64_t* dropped);
// The sound live monitoring keeps ahead of each block, in seconds, as the stream has learnt it from
// the blocks' arrival: what its latency holds above one block.
MMRESULT WaveOutMargin(HWAVEOUT hwo, double* seconds);
// Whether the playback found the graph it plays in missing the cycles of the small quantum it
// asks for, and asked for a larger one: a machine that cannot keep the small one's pace.
MMRESULT WaveOutAsksALargerQuantum(HWAVEOUT hwo, bool* larger);
