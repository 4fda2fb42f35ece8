#include "application.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <unistd.h>


#include "accessibility.h"
#include "posted_work.h"

TApplication* Application = nullptr;

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
  StopAccessibility();
  for (auto form = Forms.rbegin(); form != Forms.rend(); ++form) {
    (*form)->Hide();
    (*form)->Destroying();
    form->reset();
  }
  Application = nullptr;
}

namespace {
std::string LostDisplayLine;

// Xlib's own handler says two lines or one, as the socket failed; nothing can be done on a
// display that is gone, and the destruction handlers would call it again: one line, and out.
int DisplayLost(Display*) {
  const ssize_t written = write(STDERR_FILENO, LostDisplayLine.data(), LostDisplayLine.size());
  (void)written;
  _exit(1);
}
}  // namespace

bool TApplication::Initialize(const std::string& name, std::string& error) {
  Name = name;
  LostDisplayLine = name + ": lost the display\n";
  XSetIOErrorHandler(DisplayLost);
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
  StartAccessibility(Name, *Forms.front());
  while (Forms.front()->Visible()) WaitForMessages();
}
