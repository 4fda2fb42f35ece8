#pragma once
// The program's only window: the display area the trace is drawn on, the "Start"/"Stop" button
// and the "Hear" box. Window's thread only.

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
};

extern TForm1* Form1;
