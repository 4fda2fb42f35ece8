#include "form.h"

#include <FL/Fl.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>

#include "screen_density.h"

#include "form_internals.h"
#include "form_window.h"
#include "window_manager_ping.h"

namespace {
void CloseUnlessEscape(Fl_Widget* window, void*) {
  // FLTK closes a window on Escape; a form closes only when its user closes it.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}
}  // namespace

TFormWindow::TFormWindow(TForm& form, int width, int height) : Fl_Window(width, height), Form(form) {
  end();
  resizable(nullptr);        // the form lays its controls out itself
  size_range(1, 1, 0, 0);    // still sizeable by the user; the form sets the least size
  callback(CloseUnlessEscape);
}

void TFormWindow::KeepAtLeast(int width, int height) {
  LeastWidth = width;
  LeastHeight = height;
  size_range(LeastWidth, LeastHeight, 0, 0);
}

void TFormWindow::draw() {
  if (damage() & ~FL_DAMAGE_CHILD) {
    fl_color(RedOf(Form.Color()), GreenOf(Form.Color()), BlueOf(Form.Color()));
    fl_rectf(0, 0, w(), h());
    TFormInternals::Paint(Form);
  }
  draw_children();
}

// The toolkit does not follow whether a window is covered: the window asks the server to say.
void TFormWindow::show() {
  static const bool watching = (Fl::add_system_handler(WatchVisibility, nullptr), true);
  (void)watching;
  const bool first = !shown();
  // The toolkit writes the class it is given with a capital for the class name: the exact name
  // is set again right after, before any window manager has looked.
  if (first && !ClassName.empty()) xclass(ClassName.c_str());
  if (!first) {
    Fl_Window::show();
    return;
  }
  // The toolkit gives a position the program set as the user's own (USPosition), which a window
  // manager must obey; it is only the program's suggestion. The window is made without it and
  // the suggestion written before the window manager can read the hints it maps the window by.
  force_position(0);
  fl_open_display();
  XGrabServer(fl_display);
  Fl_Window::show();
  if (fl_xid(this)) SuggestPosition();
  XUngrabServer(fl_display);
  XFlush(fl_display);
  if (!fl_xid(this)) return;
  if (!ClassName.empty()) {
    XClassHint hint{const_cast<char*>(ClassName.c_str()), const_cast<char*>(ClassName.c_str())};
    XSetClassHint(fl_display, fl_xid(this), &hint);
  }
  XWindowAttributes attributes{};
  XGetWindowAttributes(fl_display, fl_xid(this), &attributes);
  XSelectInput(fl_display, fl_xid(this), attributes.your_event_mask | VisibilityChangeMask);
  AnswerWindowManagerPings(fl_xid(this));
}

int TFormWindow::WatchVisibility(void* event, void*) {
  const auto* x = static_cast<const XEvent*>(event);
  if (x->type != VisibilityNotify) return 0;
  if (auto* window = dynamic_cast<TFormWindow*>(fl_find(x->xvisibility.window)))
    window->FullyCovered = x->xvisibility.state == VisibilityFullyObscured;
  return 0;
}

void TFormWindow::resize(int x, int y, int width, int height) {
  const bool sized = width != w() || height != h();
  Fl_Window::resize(x, y, width, height);
  if (!sized) return;
  // FLTK fixes the size range of a window without a resizable widget at every size the program
  // sets, which a window manager then enforces: the form stays sizeable and maximisable.
  force_position(0);
  size_range(LeastWidth, LeastHeight, 0, 0);
  if (shown()) SuggestPosition();
  TFormInternals::FollowClientSize(Form);
}

void TFormWindow::SuggestPosition() {
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  XGetWMNormalHints(fl_display, fl_xid(this), hints, &supplied);
  hints->flags = (hints->flags & ~USPosition) | PPosition;
  hints->x = x();
  hints->y = y();
  XSetWMNormalHints(fl_display, fl_xid(this), hints);
  XFree(hints);
}

TForm::TForm() : Window(std::make_unique<TFormWindow>(*this, 1, 1)) { SetColor(FormColor); }

TForm::~TForm() {
  Controls.clear();  // they leave their widgets to the window, which deletes them
}

std::string TForm::Caption() const { return Window->label() ? Window->label() : ""; }
void TForm::SetCaption(const std::string& caption) { Window->copy_label(caption.c_str()); }

void TForm::SetColor(TColor color) {
  FormColor = color;
  Window->color(fl_rgb_color(RedOf(color), GreenOf(color), BlueOf(color)));
  Window->redraw();
}

void TForm::SetPosition(std::int32_t left, std::int32_t top) { Window->position(left, top); }
std::int32_t TForm::ClientWidth() const { return Window->w(); }
std::int32_t TForm::ClientHeight() const { return Window->h(); }
void TForm::SetClientSize(std::int32_t width, std::int32_t height) {
  Window->size(std::max(1, width), std::max(1, height));
}

void TForm::SetIcons(const std::vector<TImageFile>& pngFiles) {
  std::vector<std::unique_ptr<Fl_PNG_Image>> images;
  std::vector<const Fl_RGB_Image*> readable;
  for (const TImageFile& file : pngFiles) {
    images.push_back(std::make_unique<Fl_PNG_Image>(nullptr, file.Data, static_cast<int>(file.Size)));
    if (images.back()->w() > 0 && images.back()->h() > 0 && images.back()->d() > 0) readable.push_back(images.back().get());
  }
  Window->icons(readable.data(), static_cast<int>(readable.size()));  // the window keeps copies
}

void TForm::SetWindowClass(const std::string& name) { Window->SetClass(name); }

void TForm::Show() { Window->show(); }
void TForm::Hide() { Window->hide(); }
// A minimised window is still visible in this sense: only hiding or closing it ends that.
bool TForm::Visible() const { return Window->shown() != 0; }
void TForm::Invalidate() { Window->redraw(); }
unsigned long TForm::NativeHandle() const { return Window->shown() ? fl_xid(Window.get()) : 0; }

void TForm::Adopt(Fl_Widget* widget) { Window->add(widget); }

void TForm::ScaleToScreen() {
  const double factor = ScreenScale();
  if (factor != 1.0) ScaleBy(factor);
  KeepControlsWhole();
}

void TForm::ScaleBy(double factor) {
  const auto scaled = [factor](std::int32_t length) { return static_cast<std::int32_t>(std::lround(length * factor)); };
  // Each position and size is scaled by itself, so the anchors must not move them meanwhile.
  Scaling = true;
  Window->size(scaled(ClientWidth()), scaled(ClientHeight()));
  Scaling = false;
  FormFont.Height = scaled(FormFont.Height);
  for (auto& control : Controls) control->ScaleBy(factor);
}

// The least client size that shows every control whole: one that stretches with the window keeps
// its margins and a pixel of itself; one that does not keeps itself and the form's least margin
// beyond it.
void TForm::KeepControlsWhole() {
  std::int32_t marginX = ClientWidth(), marginY = ClientHeight();
  for (const auto& control : Controls) {
    marginX = std::min(marginX, control->Left());
    marginY = std::min(marginY, control->Top());
  }
  const auto least = [](bool stretches, std::int32_t start, std::int32_t length, std::int32_t client,
                        std::int32_t margin) { return stretches ? client - length + 1 : start + length + margin; };
  std::int32_t width = 1, height = 1;
  for (const auto& control : Controls) {
    const TAnchors sides = control->Anchors();
    width = std::max(width, least((sides & akLeft) && (sides & akRight), control->Left(), control->Width(),
                                  ClientWidth(), marginX));
    height = std::max(height, least((sides & akTop) && (sides & akBottom), control->Top(), control->Height(),
                                    ClientHeight(), marginY));
  }
  Window->KeepAtLeast(width, height);
}

void TForm::Paint() {
  InPaint = true;
  if (OnPaint) OnPaint(this);
  InPaint = false;
}

void TForm::FollowClientSize() {
  if (Scaling) return;
  for (auto& control : Controls) control->FollowClientSize(ClientWidth(), ClientHeight());
}

void TForm::ApplyTabOrder() {
  std::vector<TControl*> ordered;
  for (auto& control : Controls) ordered.push_back(control.get());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (TControl* control : ordered) Window->add(control->Widget);  // moves it last among the children
}
