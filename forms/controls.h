#pragma once
// The controls of a form: push button, check box and paint box, placed by position, size and
// anchors. Controls are created on a form, which owns them; only the window's thread uses them.

#include <functional>
#include <memory>
#include <string>

#include "canvas.h"

class Fl_Widget;
class TForm;

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

class TControl : public TObject {
 public:
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // Position and size in the form's client area. Width and height may be zero or less when an
  // anchored control is squeezed; the control then shows nothing.
  std::int32_t Left() const { return Bounds.Left; }
  std::int32_t Top() const { return Bounds.Top; }
  std::int32_t Width() const { return Bounds.Width(); }
  std::int32_t Height() const { return Bounds.Height(); }
  // Also records the distances to the right and bottom edges that the anchors keep.
  void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);

  // A side that is anchored keeps its distance to that edge of the client area. Left and top by default.
  TAnchors Anchors() const { return AnchorSides; }
  void SetAnchors(TAnchors anchors) { AnchorSides = anchors; }

  int TabOrder() const { return Tab; }
  void SetTabOrder(int order);

  TForm& Owner() const { return Form; }

  // What a screen reader calls a control that has no caption.
  std::string AccessibleName;

 protected:
  TControl(TForm& owner, Fl_Widget* widget);
  // Position and size times `factor`, each rounded, in a client area already scaled, whose edges
  // the anchors then keep; a captioned control scales its font too.
  virtual void ScaleBy(double factor);
  Fl_Widget* Widget;  // owned by the form's window

 private:
  friend class TForm;
  friend class TFormInternals;
  // The client area now has this size: follow it as the anchors say.
  void FollowClientSize(std::int32_t clientWidth, std::int32_t clientHeight);

  void PlaceWidget();

  TForm& Form;
  TRect Bounds{0, 0, 0, 0};
  std::int32_t RightGap = 0;
  std::int32_t BottomGap = 0;
  TAnchors AnchorSides = akLeft | akTop;
  int Tab = 0;
};

// A control with a text caption.
class TCaptionedControl : public TControl {
 public:
  std::string Caption() const;
  void SetCaption(const std::string& caption);

 protected:
  using TControl::TControl;

 private:
  void ScaleBy(double factor) override;
};

class TButton final : public TCaptionedControl {
 public:
  explicit TButton(TForm& owner);
  TNotifyEvent OnClick;
};

class TCheckBox final : public TCaptionedControl {
 public:
  explicit TCheckBox(TForm& owner);
  bool Checked() const;
};

// A rectangle to draw on, which draws nothing of its own.
class TPaintBox final : public TControl {
 public:
  explicit TPaintBox(TForm& owner);
  ~TPaintBox() override;

  TColor Color = clBtnFace;
  // Origin at the box's top-left corner, clipped to the box. What is drawn on it outside a
  // repaint reaches the screen at the next dispatch, all of it at once.
  TCanvas& Canvas() { return *BoxCanvas; }

 private:
  std::unique_ptr<TCanvas> BoxCanvas;
};
