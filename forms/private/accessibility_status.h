#pragma once
// Inside the form library only: whether an assistive technology listens, as the session bus's
// accessibility status says (enabled, or a screen reader running), asked without ever waiting on
// the bus. The answer, and every later change of the status (a screen reader started with a key
// long after the program), come through GLib's default context, which the toolkit's loop runs; a
// bus that never answers leaves the question open and costs nothing. Window's thread only.

#include <functional>

// `listens` runs on the window's thread, outside any of GLib's dispatches, each time the status
// turns on (at most once while it stays on). Without a session bus it never runs.
void WatchAccessibilityStatus(std::function<void()> listens);
// Nothing more is asked or told.
void StopWatchingAccessibilityStatus();
