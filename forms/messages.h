#pragma once
// The window thread's messages: dispatching what is pending, and posting work to that thread.

#include <functional>

// Window's thread only. Handles every pending message (input, exposure, posted work) and returns
// once none is left; never waits for a new one and does no idle work. Before the display is
// opened, only posted work is pending.
void ProcessMessages();

// Window's thread only. Waits up to `seconds` for a message or posted work, without spinning,
// and handles whatever came; returns at once if something is pending already.
void WaitForMessages(double seconds);

// Window's thread only. One turn of the message loop: waits as long as it takes for a message or
// posted work and handles what came, without looking again for more (the next turn does).
void WaitForMessages();

// Any thread. Runs `work` on the window's thread, in posting order, at its next dispatch.
void PostToWindowThread(std::function<void()> work);

// Window's thread only. Sends everything drawn so far to the display and waits until the display
// has done it.
void FlushDisplay();
