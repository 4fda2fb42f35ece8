#pragma once
// The PulseAudio back end of the wave audio service: each device is a stream of its own on a
// connection of its own to the user's sound server (PulseAudio, or PipeWire's pipewire-pulse),
// reaching the default source and the default sink. One for the program's life, reached from any
// thread.

#include "sound_backend.h"

TSoundBackend& PulseBackend();
