#include "application.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "accessibility.h"
#include "posted_work.h"

TApplication::TApplication() = default;

TApplication::~TApplication() {
  StopAccessibility();
  for (auto form = Forms.rbegin(); form != Forms.rend(); ++form) {
    (*form)->Hide();
    (*form)->Destroying();
    form->reset();
  }
}

namespace {
std::string LostDisplayLine;
std::string SaidAs;  // the program's name, before what it says

// Xlib's own handler says two lines or one, as the socket failed; nothing can be done on a
// display that is gone, and the destruction handlers would call it again: one line, and out.
int DisplayLost(Display*) {
  const ssize_t written = write(STDERR_FILENO, LostDisplayLine.data(), LostDisplayLine.size());
  (void)written;
  _exit(1);
}

// A failed request (a window another client has just destroyed, a drag source gone) costs that
// request only: said, no more than once a second lest a burst flood the journal, and the program
// goes on. Xlib's own handler would end it.
int RequestFailed(Display* display, XErrorEvent* event) {
  static auto lastSaid = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto now = std::chrono::steady_clock::now();
  if (now - lastSaid < std::chrono::seconds(1)) return 0;
  lastSaid = now;
  char text[160] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "%s: X error %s (request %d.%d, resource 0x%lx)\n", SaidAs.c_str(),
               text, event->request_code, event->minor_code, event->resourceid);
  return 0;
}
}  // namespace

bool TApplication::Initialize(const std::string& name, std::string& error) {
  Name = name;
  SaidAs = name;
  LostDisplayLine = name + ": lost the display\n";
  XSetIOErrorHandler(DisplayLost);
  XSetErrorHandler(RequestFailed);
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
