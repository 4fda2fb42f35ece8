/*
 * Builds the main window from its form description and joins it to capture and to the sound
 * service's trouble reports. The constructor creates the controls and binds the handlers;
 * FormCreate then sets up the recorder and publishes a view, through which block processing
 * reaches the display area and the "Hear" box until FormDestroy withdraws it. A change of trouble
 * is posted to the window's thread, becomes a line of text there and is drawn at the next paint.
 */
#include "main_window.h"

#include <cstdlib>
#include <type_traits>
#include <utility>

#include "capture_control.h"
#include "main_window_form.h"
#include "messages.h"
#include "program_identity.h"
#include "recorder_state.h"
#include "recorder_view.h"
#include "trouble_notices.h"
#include "window_icons.h"

TForm1* Form1 = nullptr;

namespace {
// What block processing reads and draws on: the display area and the "Hear" box of Form1.
class TMainWindowView final : public TRecorderView {
 public:
  // This and the methods below use Form1 unchecked, so RecorderView may point to this view only
  // while the form and its controls exist.
  std::int32_t DisplayWidth() const override { return Form1->PaintBox1->Width(); }
  std::int32_t DisplayHeight() const override { return Form1->PaintBox1->Height(); }
  TCanvas& DisplayCanvas() override { return Form1->PaintBox1->Canvas(); }
  bool HearTicked() const override { return Form1->CheckBox1->Checked(); }
  void DrawUnderTrace(TCanvas& canvas) override { Form1->DrawNotice(canvas); }
};

// Amber: apart from the lime trace, and readable on black.
constexpr TColor NoticeColor = RGB(255, 176, 0);

TMainWindowView MainWindowView;

template <typename THandler>
TNotifyEvent Bound(TForm1* form, THandler handler) {
  // An empty event stands for no handler; wrapping a null member pointer would instead crash when
  // the event fired.
  if (!handler) return {};
  return [form, handler](TObject* sender) { (form->*handler)(sender); };
}
}  // namespace

TForm1::TForm1() {
  const TFormDescription& form = MainWindowForm();
  SetCaption(form.Caption);
  SetWindowClass(ProgramId);
  SetPosition(form.Left, form.Top);
  SetClientSize(form.ClientWidth, form.ClientHeight);
  SetColor(form.Color);
  SetFont(form.Font);
  SetIcons(WindowIconFiles());
  for (const TControlDescription& control : form.Controls) {
    // The field's type picks the control: for Button1 the member is a TButton*, so TKind is
    // TButton and Add creates one. The new control's address goes into that same field.
    std::visit(
        [&](auto field) {
          using TKind = std::remove_pointer_t<std::remove_reference_t<decltype(this->*field)>>;
          TKind& created = Add<TKind>();
          this->*field = &created;
          created.SetBounds(control.Left, control.Top, control.Width, control.Height);
          created.SetAnchors(control.Anchors);
          if (control.TabOrder >= 0) created.SetTabOrder(control.TabOrder);
          // The choice is made at compile time for each kind. The paint box's description has a
          // null caption, which therefore never reaches SetCaption.
          if constexpr (std::is_same_v<TKind, TPaintBox>) {
            created.Color = control.Color;
            created.AccessibleName = "Display area";
          } else {
            created.SetCaption(control.Caption);
          }
          if constexpr (std::is_same_v<TKind, TButton>) created.OnClick = Bound(this, control.OnClick);
        },
        control.Field);
  }
  OnCreate = Bound(this, form.OnCreate);
  OnDestroy = Bound(this, form.OnDestroy);
  OnPaint = Bound(this, form.OnPaint);
}

void TForm1::FormCreate(TObject*) {
  // Form1 is tested when the posted call runs, not when it is posted, as the form may have changed
  // in between.
  WaveAudioOnTroubleChanged([] { PostToWindowThread([] { if (Form1) Form1->TroubleChanged(); }); });
  SetUpRecorder();
  PaintBox1->Canvas().Pen.Color = clLime;
  RecorderView = &MainWindowView;
  // Shows trouble that began before the callback was registered.
  TroubleChanged();
}

void TForm1::FormDestroy(TObject*) {
  // Capture stops before what it uses is torn down, and the view stays set until both are done.
  StopCapture();
  TearDownRecorder();
  WaveAudioOnTroubleChanged({});
  RecorderView = nullptr;
}

void TForm1::FormPaint(TObject*) {
  TCanvas& canvas = PaintBox1->Canvas();
  canvas.Brush.Color = clBlack;
  canvas.FillRect(canvas.ClipRect());
  DrawNotice(canvas);
}

// Texts are compared, so a report that leaves the line as it was causes no repaint.
void TForm1::TroubleChanged() {
  std::string notice = TroubleNotice(CurrentSoundTrouble());
  if (notice == Notice) return;
  Notice = std::move(notice);
  Invalidate();
}

void TForm1::DrawNotice(TCanvas& canvas) {
  if (Notice.empty()) return;
  canvas.Font = Font();
  // The colour must follow the font assignment, which would overwrite it.
  canvas.Font.Color = NoticeColor;
  // Half the font's height, whose sign is dropped: -11 gives a margin of 5 pixels.
  const int margin = std::abs(Font().Height) / 2;
  canvas.TextOut(margin, margin, Notice);
}

// The caption is the button's only state. A start that fails leaves it reading "Start": a button
// reading "Stop" while nothing records would report a failure as success.
void TForm1::Button1Click(TObject*) {
  if (Button1->Caption() == "Start") {
    Button1->SetCaption("Stop");
    if (!StartCapture()) Button1->SetCaption("Start");
  } else {
    Button1->SetCaption("Start");
    StopCapture();
  }
}
