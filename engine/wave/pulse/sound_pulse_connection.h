#pragma once
// One connection to the PulseAudio server (or PipeWire's PulseAudio server): libpulse's threaded
// main loop and a context that the loop keeps connected. Nothing here waits on the server: the first
// attempt starts at once, and when the server is missing, goes away or does not answer, the loop
// tries again by itself about twice a second, for as long as the connection lives.

#include <pulse/pulseaudio.h>

#include <functional>

#include "loop_lock.h"
#include "reconnection.h"

// Holds the main loop's lock for a scope; callbacks of the loop already run with it held, and the
// loop's own thread may not take it (libpulse asserts so).
using TPulseLock = TLoopLock<pa_threaded_mainloop, pa_threaded_mainloop_lock, pa_threaded_mainloop_unlock>;

// Under the loop's lock: `timer` fires `seconds` from now, or never (`seconds` below zero).
void RestartTimer(pa_mainloop_api* api, pa_time_event* timer, double seconds);
// An operation left to run to its end, its answer (if any) given to its callback; under the loop's
// lock, as the call that made it.
inline void LetRun(pa_operation* operation) {
  if (operation) pa_operation_unref(operation);
}

class TPulseConnection : public TKeptConnection {
 public:
  // Each runs on the loop's thread, under its lock; Lost also a last time on the thread that calls
  // Stop, once the loop's thread has ended.
  using TEvents = TReconnection::TEvents;

  TPulseConnection() = default;
  ~TPulseConnection() { Stop(); }

  // The loop, its thread named `threadName`, and the first attempt, as Begin says; without a
  // server the loop goes on trying in the background.
  bool Start(const char* threadName, TEvents events, bool& started);
  // Ends the loop's thread, as End says; no event runs afterwards. Not from the loop's thread.
  void Stop();
  // The client's properties for a new stream (its name, id and icon); the caller frees them.
  static pa_proplist* StreamProperties();

  // Under the loop's lock: whether the server is PipeWire's PulseAudio server, as it says of
  // itself when connected.
  bool ServedByPipeWire() const { return PipeWire; }

  pa_threaded_mainloop* Loop() const { return MainLoop; }
  pa_mainloop_api* Api() const { return pa_threaded_mainloop_get_api(MainLoop); }
  pa_context* Context() const { return Ctx; }

 private:
  static void ContextStateChanged(pa_context* context, void* self);
  static void ServerKnown(pa_context* context, const pa_server_info* info, void* self);
  static void TimerFired(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);
  // A new context, connecting; false when it failed at once.
  bool Attempt();
  void DropContext();
  // The context failed, for the libpulse `error` given.
  void Failed(int error);

  pa_threaded_mainloop* MainLoop = nullptr;
  pa_context* Ctx = nullptr;
  pa_time_event* Timer = nullptr;
  bool PipeWire = false;  // under the loop's lock
};
