#pragma once
// A shown window with the designed display area, on a private X server, for the benchmarks that
// draw. One for the whole run: the benchmark library may run a benchmark more than once.

#include <string>

#include "application.h"
#include "x_display.h"

class TBenchForm : public TForm {
 public:
  TBenchForm() : Box(Add<TPaintBox>()) {
    SetClientSize(570, 293);
    Box.SetBounds(96, 9, 466, 275);
    Box.Canvas().Pen.Color = clLime;
  }
  TPaintBox& Box;
};

// Null when no display could be had.
inline TBenchForm* ShownBenchForm() {
  static TXDisplay display;
  static TApplication application;
  static TBenchForm* form = nullptr;
  if (!form) {
    std::string error;
    if (!application.Initialize("bench", error)) return nullptr;
    application.CreateForm(form);
    form->Show();
    for (int i = 0; i < 50; ++i) ProcessMessages();
  }
  return form;
}
