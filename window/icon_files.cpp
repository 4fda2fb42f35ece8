// Writes the main icon for the desktop's icon theme, as PNG files of the sizes themes use and as
// a scalable SVG, all drawn from the one 32 x 32 picture: icon-files DIR (DIR/<size>x<size>/apps/
// and DIR/scalable/apps/, as in the hicolor theme).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "main_icon.h"
#include "png_file.h"
#include "program_identity.h"

namespace {
std::uint32_t Rgb(TColor pixel) {
  return std::uint32_t{RedOf(pixel)} << 16 | std::uint32_t{GreenOf(pixel)} << 8 | BlueOf(pixel);
}

// Each pixel of the picture becomes a square of pixels: nearest neighbour keeps the sharp pixel art.
bool WritePngOfSide(const std::filesystem::path& path, int side) {
  const auto& picture = MainIconPixels();
  std::vector<std::uint32_t> rgb;
  rgb.reserve(static_cast<std::size_t>(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      rgb.push_back(Rgb(picture[static_cast<std::size_t>(y * MainIconSide / side) * MainIconSide + x * MainIconSide / side]));
  return WritePng(path.string(), side, side, rgb);
}

// One rectangle for each run of a colour along a row.
bool WriteSvg(const std::filesystem::path& path) {
  const auto& picture = MainIconPixels();
  std::ofstream svg(path);
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << MainIconSide << "\" height=\"" << MainIconSide
      << "\" viewBox=\"0 0 " << MainIconSide << ' ' << MainIconSide << "\" shape-rendering=\"crispEdges\">\n";
  for (int y = 0; y < MainIconSide; ++y) {
    for (int x = 0; x < MainIconSide;) {
      const TColor colour = picture[static_cast<std::size_t>(y) * MainIconSide + x];
      int end = x + 1;
      while (end < MainIconSide && picture[static_cast<std::size_t>(y) * MainIconSide + end] == colour) ++end;
      char fill[8];
      std::snprintf(fill, sizeof fill, "#%06X", static_cast<unsigned>(Rgb(colour)));
      svg << "  <rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x << "\" height=\"1\" fill=\"" << fill
          << "\"/>\n";
      x = end;
    }
  }
  svg << "</svg>\n";
  return static_cast<bool>(svg);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon-files DIR\n");
    return 2;
  }
  const std::filesystem::path theme = argv[1];
  const std::string name = std::string(ProgramId);
  std::error_code error;
  for (int side : {16, 32, 48, 64, 128}) {
    const auto folder = theme / (std::to_string(side) + "x" + std::to_string(side)) / "apps";
    std::filesystem::create_directories(folder, error);
    if (!WritePngOfSide(folder / (name + ".png"), side)) {
      std::fprintf(stderr, "icon-files: cannot write in %s\n", folder.c_str());
      return 1;
    }
  }
  const auto scalable = theme / "scalable" / "apps";
  std::filesystem::create_directories(scalable, error);
  if (!WriteSvg(scalable / (name + ".svg"))) {
    std::fprintf(stderr, "icon-files: cannot write in %s\n", scalable.c_str());
    return 1;
  }
  return 0;
}
