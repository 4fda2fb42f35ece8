#pragma once
// The work on every captured block: keep it in the monitor ring, turn it into a trace scaled to
// the display area, play it when "Hear" is ticked, draw the trace, and give the buffer back or
// acknowledge a stop.

#include <atomic>
#include <cstdint>

#include "wave_audio.h"

// The capture device's notification routine; runs on the service's notification thread. Only
// WIM_DATA leads to work, and that work is posted to the window's thread: no audio call and no
// drawing happens here.
void CaptureCallback(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

// The work on one filled header, in this order: into the ring slot, into trace points, to the
// playback device when "Hear" is ticked, drawn, then queued again or the stop acknowledged.
// Window's thread only.
void ProcessBlock(WAVEHDR* header);

// The rounding rule of the trace: truncation toward zero, plus one when the first decimal of the
// signed fractional part is above 4. Halves round up for x >= 0; negative x is truncated. Worked
// out for each size of the display area, not for each block.
std::int32_t RoundCoordinate(long double x);

// Counts capture runs and stops; a posted block belongs to the count it was posted under and is
// dropped when that is no longer current, so a block that arrives late is never processed
// against freed or newer state.
extern std::atomic<std::uint64_t> CaptureGeneration;
