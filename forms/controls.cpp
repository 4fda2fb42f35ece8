/*
 * Wraps one FLTK widget per control: the constructor hands it to the form, while the control keeps
 * the layout. SetBounds records a rectangle and its gaps to the right and bottom edges;
 * FollowClientSize rebuilds the rectangle from those gaps, and both end in PlaceWidget. Widget
 * callbacks carry the control's address back.
 */
#include "controls.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>

#include "accessibility.h"
#include "box_canvas.h"
#include "form.h"

namespace {
template <typename TWidget>
TWidget* Captioned(const TFont& font) {
  auto* widget = new TWidget(0, 0, 0, 0);
  widget->labelfont(FL_HELVETICA);
  // The label size must be positive, so a Height of -11 becomes 11.
  widget->labelsize(font.Height < 0 ? -font.Height : font.Height);
  widget->labelcolor(fl_rgb_color(RedOf(font.Color), GreenOf(font.Color), BlueOf(font.Color)));
  return widget;
}

void Clicked(Fl_Widget*, void* button) {
  auto* clicked = static_cast<TButton*>(button);
  if (clicked->OnClick) clicked->OnClick(clicked);
}

void Toggled(Fl_Widget*, void* box) { AccessibleCheckChanged(*static_cast<TCheckBox*>(box)); }
}  // namespace

TControl::TControl(TForm& owner, Fl_Widget* widget) : Widget(widget), Form(owner) { Form.Adopt(Widget); }

void TControl::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  Bounds = TRect{left, top, left + width, top + height};
  RightGap = Form.ClientWidth() - Bounds.Right;
  BottomGap = Form.ClientHeight() - Bounds.Bottom;
  PlaceWidget();
}

void TControl::SetTabOrder(int order) {
  Tab = order;
  Form.ApplyTabOrder();
}

// Works from the recorded gaps, so repeated resizes do not drift. With a gap of 10 and the client
// width going from 300 to 400, a control spanning 200 to 290 moves to 300 to 390 if anchored right
// only, or stretches to 200 to 390 if anchored left too.
void TControl::FollowClientSize(std::int32_t clientWidth, std::int32_t clientHeight) {
  const std::int32_t width = Bounds.Width();
  const std::int32_t height = Bounds.Height();
  if (AnchorSides & akRight) {
    Bounds.Right = clientWidth - RightGap;
    if (!(AnchorSides & akLeft)) Bounds.Left = Bounds.Right - width;
  }
  if (AnchorSides & akBottom) {
    Bounds.Bottom = clientHeight - BottomGap;
    if (!(AnchorSides & akTop)) Bounds.Top = Bounds.Bottom - height;
  }
  PlaceWidget();
}

void TControl::ScaleBy(double factor) {
  const auto scaled = [factor](std::int32_t length) { return static_cast<std::int32_t>(std::lround(length * factor)); };
  // Takes the gaps anew, so the form must already have its scaled size.
  SetBounds(scaled(Bounds.Left), scaled(Bounds.Top), scaled(Bounds.Width()), scaled(Bounds.Height()));
}

void TCaptionedControl::ScaleBy(double factor) {
  TControl::ScaleBy(factor);
  Widget->labelsize(static_cast<int>(std::lround(Widget->labelsize() * factor)));
}

void TControl::PlaceWidget() {
  // Only the widget is clamped: Bounds keeps a negative size, so a squeezed control recovers as
  // the window grows.
  Widget->resize(Bounds.Left, Bounds.Top, std::max(0, Bounds.Width()), std::max(0, Bounds.Height()));
}

std::string TCaptionedControl::Caption() const { return Widget->label() ? Widget->label() : ""; }
void TCaptionedControl::SetCaption(const std::string& caption) {
  Widget->copy_label(caption.c_str());
  Widget->redraw();
  AccessibleCaptionChanged(*this);
}

TButton::TButton(TForm& owner) : TCaptionedControl(owner, Captioned<Fl_Button>(owner.Font())) {
  Widget->callback(Clicked, this);
}

TCheckBox::TCheckBox(TForm& owner) : TCaptionedControl(owner, Captioned<Fl_Check_Button>(owner.Font())) {
  Widget->callback(Toggled, this);
  Widget->when(FL_WHEN_CHANGED);
}

bool TCheckBox::Checked() const { return static_cast<Fl_Check_Button*>(Widget)->value() != 0; }

// The base is built first, so Widget is already set when the canvas takes it.
TPaintBox::TPaintBox(TForm& owner)
    : TControl(owner, new TBoxWidget),
      BoxCanvas(std::make_unique<TBoxCanvas>(*this, *static_cast<TBoxWidget*>(Widget))) {}

TPaintBox::~TPaintBox() = default;
