#include "main_window_form.h"

const TFormDescription& MainWindowForm() {
  static const TFormDescription form{
      "Microphone Recorder",
      190, 114,
      570, 293,  // the client area of a 578 x 327 window at 96 pixels per inch
      clBtnFace,
      TFont{-11, clWindowText},  // "MS Sans Serif", 8 points: shown in the desktop's sans-serif
      &TForm1::FormCreate,
      &TForm1::FormDestroy,
      &TForm1::FormPaint,
      {
          {&TForm1::PaintBox1, 96, 9, 466, 275, nullptr, akLeft | akTop | akRight | akBottom, -1, clBlack, nullptr},
          {&TForm1::Button1, 12, 16, 75, 25, "Start", akLeft | akTop, 0, clBtnFace, &TForm1::Button1Click},
          {&TForm1::CheckBox1, 26, 56, 49, 17, "Hear", akLeft | akTop, 1, clBtnFace, nullptr},
      },
  };
  return form;
}
