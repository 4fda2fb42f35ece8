#pragma once
// Writing a picture as a PNG file: for the installed icon and for the tests' screenshots.

#include <cstdint>
#include <string>
#include <vector>

// `pixels` holds width x height pixels, row by row, as 0xRRGGBB. Returns false when the file
// cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels);
