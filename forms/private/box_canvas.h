#pragma once
// Inside the form library only: the canvas of a paint box, drawing with FLTK on the form's window.

#include "canvas.h"

class TPaintBox;

class TBoxCanvas final : public TCanvas {
 public:
  explicit TBoxCanvas(TPaintBox& box) : Box(box) {}

  TRect ClipRect() const override;
  void FillRect(const TRect& rect) override;
  void Polyline(const TPoint* points, int count) override;

 private:
  // Runs `draw` with the window as FLTK's surface, clipped to the visible part of the box, and
  // outside a repaint sends it to the display at once. Does nothing while the window is hidden.
  template <typename TDraw>
  void OnSurface(TDraw draw);

  TPaintBox& Box;
};
