#pragma once
// The native PipeWire back end of the wave audio service: each device is a stream of its own on a
// connection of its own to the user's PipeWire, which the session manager links to the default
// source or sink. Its playback asks the graph for a small quantum, so "Hear" comes close to its
// floor, which PipeWire's pulse server does not let a client reach. One for the program's life,
// reached from any thread.

#include "sound_backend.h"

TSoundBackend& PipeWireBackend();

// Whether the user's sound runs on PipeWire: its server answers within `seconds`, and has a
// session manager and sound devices (a PipeWire that serves only screens and cameras does not).
// Waits for the answer on a loop of its own: for the program's start, before any window.
bool PipeWireRunsTheSound(double seconds);
