#pragma once
// Inside the form library only: how posted work wakes the window thread's loop.

#include <string>

// Window's thread, once the display is open. Lets posted work wake the toolkit's loop. On failure
// returns false and sets `error` to one line.
bool ListenForPostedWork(std::string& error);
