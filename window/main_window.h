#pragma once
// The program's only window: the display area the trace is drawn on, the "Start"/"Stop" button
// and the "Hear" box; and on the area, a line saying what keeps it from recording or playing,
// while something does. Window's thread only.

#include <string>

#include "form.h"

class TForm1 : public TForm {
 public:
  TForm1();

  TButton* Button1 = nullptr;
  TPaintBox* PaintBox1 = nullptr;
  TCheckBox* CheckBox1 = nullptr;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormPaint(TObject* Sender);
  void Button1Click(TObject* Sender);

  // The sound service's trouble changed: the area shows the line for the one now.
  void TroubleChanged();
  // The line, if any, on the area just blanked, under the trace.
  void DrawNotice(TCanvas& canvas);

 private:
  std::string Notice;
};

extern TForm1* Form1;
