#pragma once
// One connection to the PulseAudio server (or PipeWire's PulseAudio server): a threaded main
// loop and a context, started together and torn down together.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

#include "wave_audio.h"

// Holds the main loop's lock for a scope; callbacks of the loop already run with it held.
class TPulseLock {
 public:
  explicit TPulseLock(pa_threaded_mainloop* loop) : Loop(loop) { pa_threaded_mainloop_lock(Loop); }
  ~TPulseLock() { pa_threaded_mainloop_unlock(Loop); }
  TPulseLock(const TPulseLock&) = delete;
  TPulseLock& operator=(const TPulseLock&) = delete;

 private:
  pa_threaded_mainloop* Loop;
};

class TPulseConnection {
 public:
  // Longest wait for the server to answer, from the start of Connect to a ready stream: a hung
  // server costs the caller no more than this.
  static constexpr std::chrono::milliseconds ConnectTimeout{1500};

  TPulseConnection() = default;
  ~TPulseConnection();
  TPulseConnection(const TPulseConnection&) = delete;
  TPulseConnection& operator=(const TPulseConnection&) = delete;

  // Starts the loop, its thread named `threadName`, and connects; on failure returns the error
  // code for the client.
  MMRESULT Connect(const char* threadName);
  // The client's properties for a new stream (its name, id, icon and role); the caller frees them.
  static pa_proplist* StreamProperties();
  // Waits, without the loop's lock, until `settled` (tested under the lock) holds or the time
  // that Connect allowed has passed. Returns false on timeout.
  bool WaitUntil(const std::function<bool()>& settled);

  // Called under the loop's lock when the context fails or the server goes away.
  void OnFailure(std::function<void()> failed) { Failed = std::move(failed); }

  // Whether the server is PipeWire's PulseAudio server, as it says of itself when connected.
  bool ServedByPipeWire() const { return PipeWire; }

  pa_threaded_mainloop* Loop() const { return MainLoop; }
  pa_context* Context() const { return Ctx; }

 private:
  static void ContextStateChanged(pa_context* context, void* self);
  static void ServerKnown(pa_context* context, const pa_server_info* info, void* self);

  pa_threaded_mainloop* MainLoop = nullptr;
  pa_context* Ctx = nullptr;
  std::function<void()> Failed;
  std::chrono::steady_clock::time_point Deadline;
  bool PipeWire = false;
  bool ServerAnswered = false;  // under the loop's lock
};
