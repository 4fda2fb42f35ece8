#pragma once
// Inside the form library only: how dense the screen's pixels are, as the desktop says.

// Pixels per inch over 96, from the Xft.dpi resource that desktops set from their scaling
// setting; 1 without one, or before the display is open.
double ScreenScale();

// The same read from a resource database's text ("Xft.dpi:\t192\n..."), which may be null.
double ScreenScaleFrom(const char* resources);
