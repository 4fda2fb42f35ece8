#pragma once
// Starting and stopping capture. Window's thread only.

// Opens the capture device with its one buffer and starts recording. Returns false, with one
// line on standard error, when the microphone cannot be opened or a stop is still under way; the
// engine then stays idle.
bool StartCapture();

// Resets playback; when capture runs, asks block processing to stop, dispatching the window's
// messages until the next block acknowledges (at most StopWaitSeconds, past which one line on
// standard error says the microphone had stopped; not at all when the microphone delivers
// nothing now, as while the sound server is away), then closes the capture device and frees its
// buffer and the trace points. Safe when idle; does nothing when called again while a stop is
// waiting.
void StopCapture();

inline constexpr double StopWaitSeconds = 1.0;  // some twenty blocks: the device has stalled
