#pragma once
// Inside the form library only: the canvas of a paint box and the widget behind the box.
//
// Outside a repaint the canvas draws into a buffer of the box's visible size, and the window's
// next flush copies the buffer to the screen in one step, so that what one dispatch draws (a
// fill and a trace) appears at once, never half done. During a repaint it draws on the window,
// as the repaint order says, and on the buffer too, which always holds what the box shows.
// While the window is minimised or fully covered nothing is drawn at all.

#include <FL/Fl_Widget.H>
#include <X11/Xlib.h>

#include <vector>

#include "canvas.h"

class TPaintBox;
class TBoxCanvas;

// Draws nothing of its own: in a repaint it leaves the box to the form's paint handler, and
// otherwise it shows what the canvas drew.
class TBoxWidget final : public Fl_Widget {
 public:
  TBoxWidget() : Fl_Widget(0, 0, 0, 0) { box(FL_NO_BOX); }
  void draw() override;
  TBoxCanvas* Canvas = nullptr;
};

class TBoxCanvas final : public TCanvas {
 public:
  TBoxCanvas(TPaintBox& box, TBoxWidget& widget);
  ~TBoxCanvas() override;
  TBoxCanvas(const TBoxCanvas&) = delete;
  TBoxCanvas& operator=(const TBoxCanvas&) = delete;

  TRect ClipRect() const override;
  void FillRect(const TRect& rect) override;
  void Polyline(const TPoint* points, int count) override;
  void TextOut(std::int32_t x, std::int32_t y, const std::string& text) override;

  // From the widget, in the window's flush: copies the buffer to the screen.
  void Present();

 private:
  // Runs `draw(originX, originY)` on the surfaces as above, the origin being where the box's
  // top-left corner is on that surface.
  template <typename TDraw>
  void OnSurface(TDraw draw);
  // A buffer of the visible part's size; a new one starts in the box's colour.
  void FitBuffer(const TRect& clip);

  TPaintBox& Box;
  TBoxWidget& Widget;
  unsigned long Buffer = 0;  // an X pixmap; 0 until first drawn
  // Copies the buffer without asking for exposure events: the buffer is never covered, and each
  // copy would otherwise wake the window's thread a second time for a NoExpose.
  struct _XGC* CopyContext = nullptr;
  std::vector<XPoint> LinePoints;  // a polyline's points as X takes them, kept between blocks
  TRect BufferPlace{0, 0, 0, 0};  // where the buffer goes in the window
};
