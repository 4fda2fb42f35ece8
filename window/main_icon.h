#pragma once
// The program's main icon: 32 x 32 pixels in 16 colours.

#include <vector>

#include "graphics.h"

inline constexpr int MainIconSide = 32;

// Row by row, 0x00BBGGRR each.
std::vector<TColor> MainIconPixels();
