#pragma once
// A top-level window with its controls. It is built hidden; the application shows it, runs its
// creation handler before and its destruction handler after, while it and its controls exist.
// Repaint order: the client area erased in Color, then OnPaint, then the controls.
// Window's thread only.

#include <memory>
#include <string>
#include <vector>

#include "controls.h"

class TFormWindow;

class TForm : public TObject {
 public:
  TForm();
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnPaint;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  TColor Color() const { return FormColor; }
  void SetColor(TColor color);
  const TFont& Font() const { return FormFont; }
  // Applies to the captions of the controls created after.
  void SetFont(const TFont& font) { FormFont = font; }

  // Position on the screen (the window manager may place it otherwise) and size of the client area.
  void SetPosition(std::int32_t left, std::int32_t top);
  std::int32_t ClientWidth() const;
  std::int32_t ClientHeight() const;
  void SetClientSize(std::int32_t width, std::int32_t height);
  // The window's icon in the sizes given, each a PNG file; the desktop picks the size it shows.
  // Files that cannot be read are left out.
  void SetIcons(const std::vector<TImageFile>& pngFiles);
  // Before Show: the class the desktop knows the window by, to match it with its desktop entry.
  void SetWindowClass(const std::string& name);

  void Show();
  void Hide();
  bool Visible() const;
  // Asks for a full repaint at the next dispatch.
  void Invalidate();
  // The native window, for tests that read the screen; 0 while never shown.
  unsigned long NativeHandle() const;

  // Creates a control owned by the form.
  template <typename TKind>
  TKind& Add() {
    auto control = std::make_unique<TKind>(*this);
    TKind& added = *control;
    Controls.push_back(std::move(control));
    return added;
  }

 private:
  friend class TControl;
  friend class TApplication;
  friend class TFormInternals;  // the library's private parts
  void Adopt(Fl_Widget* widget);
  void Paint();
  void FollowClientSize();
  // Keyboard focus moves through the controls in their tab order.
  void ApplyTabOrder();
  // Laid out at 96 pixels per inch: scales the client size, the controls and the font to the
  // screen's density, as desktops publish it; the window is then kept no smaller than its
  // controls need.
  void ScaleToScreen();
  void ScaleBy(double factor);
  void KeepControlsWhole();
  void Created() { if (OnCreate) OnCreate(this); }
  void Destroying() { if (OnDestroy) OnDestroy(this); }

  std::unique_ptr<TFormWindow> Window;
  std::vector<std::unique_ptr<TControl>> Controls;
  TColor FormColor = clBtnFace;
  TFont FormFont;
  bool InPaint = false;
  bool Scaling = false;
};
