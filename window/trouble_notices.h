#pragma once
// The line the display area shows while something keeps the program from recording or playing.

#include <string>

#include "wave_audio_trouble.h"

// Empty for none.
std::string TroubleNotice(TSoundTrouble trouble);
