#pragma once
// The program's icon as the window gives it to the desktop: the icon theme's pictures of it
// (icons/hicolor/), one PNG file a size, built into the program.

#include <vector>

#include "graphics.h"

std::vector<TImageFile> WindowIconFiles();
