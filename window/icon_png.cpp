// Writes the main icon as a PNG file, for the desktop's icon theme: icon-png PATH

#include <cstdio>

#include "main_icon.h"
#include "png_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon-png PATH\n");
    return 2;
  }
  std::vector<std::uint32_t> rgb;
  for (TColor pixel : MainIconPixels())
    rgb.push_back(std::uint32_t{RedOf(pixel)} << 16 | std::uint32_t{GreenOf(pixel)} << 8 | BlueOf(pixel));
  if (!WritePng(argv[1], MainIconSide, MainIconSide, rgb)) {
    std::fprintf(stderr, "icon-png: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
