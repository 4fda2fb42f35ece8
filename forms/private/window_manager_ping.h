#pragma once
// Answering the window manager's _NET_WM_PING, which FLTK 1.3 does not: a desktop that pings a
// window and hears nothing back offers to end the program as not responding, and one that hears
// back knows that it responds. The answer comes from the window's thread, so it says just that.

// Adds the ping to the protocols of the shown window `xid` (FLTK sets WM_DELETE_WINDOW alone),
// and from then on answers every ping.
void AnswerWindowManagerPings(unsigned long xid);
