#pragma once
// Inside the form library only: the FLTK window behind a TForm.

#include <FL/Fl_Window.H>

#include <string>

class TForm;

class TFormWindow final : public Fl_Window {
 public:
  TFormWindow(TForm& form, int width, int height);
  void draw() override;
  void resize(int x, int y, int width, int height) override;
  void show() override;
  // Other windows hide all of it: nothing drawn on it could be seen.
  bool Covered() const { return FullyCovered; }
  // The least size the user may give it; no most.
  void KeepAtLeast(int width, int height);
  // The window's class, both its instance and class names; before it is shown.
  void SetClass(const std::string& name) { ClassName = name; }

 private:
  static int WatchVisibility(void* event, void*);
  // The window's position as the program's own suggestion (PPosition) in its size hints.
  void SuggestPosition();

  TForm& Form;
  bool FullyCovered = false;
  int LeastWidth = 1, LeastHeight = 1;
  std::string ClassName;
};
