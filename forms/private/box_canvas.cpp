/*
 * Carries out a paint box's fills, lines and text on an off-screen buffer and, during a repaint,
 * on the window as well. Each drawing call hands OnSurface a lambda that adds the given origin to
 * box coordinates. Outside a repaint OnSurface marks the widget damaged, and the toolkit's next
 * flush calls its draw, which has Present copy the buffer.
 */
#include "box_canvas.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>

#include "form.h"
#include "form_internals.h"
#include "form_window.h"

namespace {
void UseColor(TColor color) { fl_color(RedOf(color), GreenOf(color), BlueOf(color)); }
}  // namespace

void TBoxWidget::draw() {
  // A repaint of the whole window marks every child all damaged; then the paint handler's work stands.
  if (Canvas && damage() == FL_DAMAGE_USER1) Canvas->Present();
}

// The widget points back here only while the canvas lives; the destructor clears the pointer.
TBoxCanvas::TBoxCanvas(TPaintBox& box, TBoxWidget& widget) : Box(box), Widget(widget) { Widget.Canvas = this; }

TBoxCanvas::~TBoxCanvas() {
  Widget.Canvas = nullptr;
  // With the display closed there is nothing left to free the X resources on.
  if (!fl_display) return;
  if (Buffer) fl_delete_offscreen(Buffer);
  if (CopyContext) XFreeGC(fl_display, CopyContext);
}

// The part of the box inside the client area, in box coordinates. A box at Left -10, 100 wide, in
// a client area 80 wide, shows window columns 0 to 80, which are 10 to 90 of the box.
TRect TBoxCanvas::ClipRect() const {
  const TForm& form = Box.Owner();
  const TRect visible{std::max(0, Box.Left()), std::max(0, Box.Top()),
                      std::min(form.ClientWidth(), Box.Left() + Box.Width()),
                      std::min(form.ClientHeight(), Box.Top() + Box.Height())};
  if (visible.IsEmpty()) return TRect{0, 0, 0, 0};
  return TRect{visible.Left - Box.Left(), visible.Top - Box.Top(), visible.Right - Box.Left(),
               visible.Bottom - Box.Top()};
}

void TBoxCanvas::FitBuffer(const TRect& clip) {
  const TRect place{Box.Left() + clip.Left, Box.Top() + clip.Top, Box.Left() + clip.Right, Box.Top() + clip.Bottom};
  // A box that only moved keeps its picture; another size starts a new buffer.
  if (Buffer && place.Width() == BufferPlace.Width() && place.Height() == BufferPlace.Height()) {
    BufferPlace = place;
    return;
  }
  if (Buffer) fl_delete_offscreen(Buffer);
  Buffer = fl_create_offscreen(place.Width(), place.Height());
  BufferPlace = place;
  // X leaves a new pixmap's contents undefined, so it is filled before use.
  fl_begin_offscreen(Buffer);
  UseColor(Box.Color);
  fl_rectf(0, 0, place.Width(), place.Height());
  fl_end_offscreen();
}

// In a repaint `draw` runs twice, so it must do the same each time and change only the surface.
template <typename TDraw>
void TBoxCanvas::OnSurface(TDraw draw) {
  TForm& form = Box.Owner();
  TFormWindow& window = TFormInternals::Window(form);
  if (!window.shown() || !window.visible() || window.Covered()) return;
  const TRect clip = ClipRect();
  if (clip.IsEmpty()) return;
  if (TFormInternals::InPaint(form)) {
    fl_push_clip(Box.Left() + clip.Left, Box.Top() + clip.Top, clip.Width(), clip.Height());
    draw(Box.Left(), Box.Top());
    fl_pop_clip();
  }
  FitBuffer(clip);
  fl_begin_offscreen(Buffer);
  // The buffer starts at the clip's corner: with clip.Left at 10, box column 10 lands in buffer
  // column 0.
  draw(-clip.Left, -clip.Top);
  fl_end_offscreen();
  if (!TFormInternals::InPaint(form)) Widget.damage(FL_DAMAGE_USER1);
}

void TBoxCanvas::Present() {
  if (!Buffer) return;
  // Made once and kept when the buffer is replaced, since a context fits any drawable of the same
  // screen and depth.
  if (!CopyContext) {
    XGCValues values{};
    values.graphics_exposures = False;
    CopyContext = XCreateGC(fl_display, Buffer, GCGraphicsExposures, &values);
  }
  XCopyArea(fl_display, Buffer, fl_window, CopyContext, 0, 0, static_cast<unsigned>(BufferPlace.Width()),
            static_cast<unsigned>(BufferPlace.Height()), BufferPlace.Left, BufferPlace.Top);
}

void TBoxCanvas::FillRect(const TRect& rect) {
  if (rect.IsEmpty()) return;
  OnSurface([&](int originX, int originY) {
    UseColor(Brush.Color);
    fl_rectf(originX + rect.Left, originY + rect.Top, rect.Width(), rect.Height());
  });
}

void TBoxCanvas::Polyline(const TPoint* points, int count) {
  if (count < 2) return;
  OnSurface([&](int originX, int originY) {
    UseColor(Pen.Color);
    // Width 0 is X's one-pixel thin line, drawn by the fast line code; width 1 takes the wide-line path.
    fl_line_style(FL_SOLID, 0);
    // Straight to X in one request: the toolkit's vertex calls cost more than the drawing.
    LinePoints.resize(static_cast<std::size_t>(count));
    // X takes 16-bit coordinates: 40000 becomes 32767 here, where a plain cast would wrap it to
    // -25536.
    const auto coordinate = [](int value) { return static_cast<short>(std::clamp(value, -32768, 32767)); };
    for (int i = 0; i < count; ++i)
      LinePoints[static_cast<std::size_t>(i)] = XPoint{coordinate(originX + points[i].x), coordinate(originY + points[i].y)};
    XDrawLines(fl_display, fl_window, fl_gc, LinePoints.data(), count, CoordModeOrigin);
    fl_line_style(0);
  });
}

// y is the top of the text, while fl_draw wants the baseline: at y 20, with height 14 and descent
// 3, that is 31. A negative font height counts as its absolute value.
void TBoxCanvas::TextOut(std::int32_t x, std::int32_t y, const std::string& text) {
  if (text.empty()) return;
  OnSurface([&](int originX, int originY) {
    fl_font(FL_HELVETICA, Font.Height < 0 ? -Font.Height : Font.Height);
    UseColor(Font.Color);
    fl_draw(text.c_str(), originX + x, originY + y + fl_height() - fl_descent());
  });
}
