#pragma once
// Inside the form library only: what its private parts (the window, the canvas, the accessibility
// tree) reach of a form and its controls, through the one friend the public headers name.

#include <memory>
#include <vector>

#include "form.h"
#include "form_window.h"

class TFormInternals {
 public:
  static TFormWindow& Window(TForm& form) { return *form.Window; }
  static bool InPaint(const TForm& form) { return form.InPaint; }
  static void Paint(TForm& form) { form.Paint(); }
  static void FollowClientSize(TForm& form) { form.FollowClientSize(); }
  static std::vector<TControl*> Controls(const TForm& form) {
    std::vector<TControl*> controls;
    for (const auto& control : form.Controls) controls.push_back(control.get());
    return controls;
  }
  static Fl_Widget* Widget(const TControl& control) { return control.Widget; }
};
