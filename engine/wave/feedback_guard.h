#pragma once
// Playback never feeds back: while a capture stream records the monitor of the very sink that a
// playback stream plays to, what that playback stream is given is not played (the microphone
// would be the speaker itself, and "Hear" would play its own sound again and again, louder each
// time). The back ends say, in their server's own numbers, which sink's monitor each capture
// stream records and which sink each playback stream plays to, whenever a stream connects or
// moves; the trouble is held while a loop stands. Callable from any thread.

#include <cstdint>

constexpr std::uint32_t NoSink = UINT32_MAX;

// `capture` records the monitor of `sink`, or a microphone (NoSink).
void SayRecordingMonitorOf(const void* capture, std::uint32_t sink);
// `playback` plays to `sink`, or to none now (NoSink).
void SayPlayingTo(const void* playback, std::uint32_t sink);
// The stream has gone, or lost its server: it is in no loop.
void ForgetStream(const void* stream);

// Whether what `playback` plays would be recorded again.
bool FeedsBack(const void* playback);
