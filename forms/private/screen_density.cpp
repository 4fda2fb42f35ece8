#include "screen_density.h"

#include <FL/x.H>

#include <cstdlib>
#include <sstream>
#include <string>

double ScreenScaleFrom(const char* resources) {
  if (!resources) return 1.0;
  std::istringstream lines(resources);
  const std::string key = "Xft.dpi:";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const double dpi = std::strtod(line.c_str() + key.size(), nullptr);
    // Outside what any screen has, the setting is a mistake: lay out as designed.
    return dpi >= 48 && dpi <= 960 ? dpi / 96.0 : 1.0;
  }
  return 1.0;
}

double ScreenScale() { return fl_display ? ScreenScaleFrom(XResourceManagerString(fl_display)) : 1.0; }
