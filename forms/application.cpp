#include "application.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include "posted_work.h"

TApplication* Application = nullptr;

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
  for (auto form = Forms.rbegin(); form != Forms.rend(); ++form) {
    (*form)->Hide();
    (*form)->Destroying();
    form->reset();
  }
  Application = nullptr;
}

bool TApplication::Initialize(std::string& error) {
  if (fl_display) return ListenForPostedWork(error);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = XDisplayName(nullptr);
    error = std::string("cannot open display \"") + (name ? name : "") + "\"";
    return false;
  }
  fl_open_display(display);
  Fl::visual(FL_RGB);
  return ListenForPostedWork(error);
}

void TApplication::Run() {
  if (Forms.empty()) return;
  Forms.front()->Show();
  while (Forms.front()->Visible()) WaitForMessages();
}
