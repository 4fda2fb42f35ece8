/*
 * Lists _NET_WM_PING among a window's protocols and returns each such message to the root window
 * from the toolkit's event handling.
 */
#include "window_manager_ping.h"

#include <FL/Fl.H>
#include <FL/x.H>

namespace {
Atom Protocols = None, Ping = None;

int AnswerPing(void* event, void*) {
  auto* x = static_cast<XEvent*>(event);
  if (x->type != ClientMessage || x->xclient.message_type != Protocols ||
      static_cast<Atom>(x->xclient.data.l[0]) != Ping)
    return 0;
  XEvent answer = *x;
  const Window root = DefaultRootWindow(fl_display);
  // Only the window field changes; the message's data goes back as it came.
  answer.xclient.window = root;
  XSendEvent(fl_display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &answer);
  XFlush(fl_display);
  return 1;
}
}  // namespace

void AnswerWindowManagerPings(unsigned long xid) {
  // The atoms and the handler are set up once, for all windows.
  if (Ping == None) {
    Protocols = XInternAtom(fl_display, "WM_PROTOCOLS", False);
    Ping = XInternAtom(fl_display, "_NET_WM_PING", False);
    Fl::add_system_handler(AnswerPing, nullptr);
  }
  Atom protocols[] = {XInternAtom(fl_display, "WM_DELETE_WINDOW", False), Ping};
  XSetWMProtocols(fl_display, xid, protocols, 2);
}
