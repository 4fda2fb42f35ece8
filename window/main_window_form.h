#pragma once
// The main window's form description: its settings and its controls, as data.

#include <variant>
#include <vector>

#include "main_window.h"

struct TControlDescription {
  // The field the control is created into; its type says the control's kind.
  std::variant<TButton* TForm1::*, TPaintBox* TForm1::*, TCheckBox* TForm1::*> Field;
  std::int32_t Left, Top, Width, Height;
  const char* Caption;  // null: none
  TAnchors Anchors;
  int TabOrder;         // -1: none given, so the control keeps its place in creation order
  TColor Color;         // the paint box's own colour
  void (TForm1::*OnClick)(TObject*);
};

struct TFormDescription {
  const char* Caption;
  std::int32_t Left, Top;
  std::int32_t ClientWidth, ClientHeight;
  TColor Color;
  TFont Font;
  void (TForm1::*OnCreate)(TObject*);
  void (TForm1::*OnDestroy)(TObject*);
  void (TForm1::*OnPaint)(TObject*);
  std::vector<TControlDescription> Controls;  // in creation order
};

const TFormDescription& MainWindowForm();
