#pragma once
// A drawing surface: pen and brush colours, a font, the visible part, a filled rectangle, a
// polyline, a line of text.
// Coordinates are the surface's own, origin at its top-left corner; drawing is clipped to it.
// Only the window's thread draws.

#include <string>

#include "graphics.h"

struct TPen {
  TColor Color = clBlack;  // one pixel wide, solid, copied onto the surface
};

struct TBrush {
  TColor Color = clBtnFace;  // solid
};

class TCanvas {
 public:
  virtual ~TCanvas() = default;

  TPen Pen;
  TBrush Brush;
  TFont Font;

  // The visible part of the surface, in its own coordinates; empty when nothing of it shows.
  virtual TRect ClipRect() const = 0;
  // Fills `rect` with the brush colour.
  virtual void FillRect(const TRect& rect) = 0;
  // Joins `count` points with count - 1 segments in the pen colour.
  virtual void Polyline(const TPoint* points, int count) = 0;
  // Writes `text` in the font, its top-left corner at x, y; the background stays as it is.
  virtual void TextOut(std::int32_t x, std::int32_t y, const std::string& text) = 0;
};
