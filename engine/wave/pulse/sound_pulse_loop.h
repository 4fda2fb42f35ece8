#pragma once
// The loop that runs one connection's events on a thread of its own, as libpulse's threaded main
// loop does, without waking itself. libpulse's loop writes to its wake-up pipe at every change
// to an event, even a change its own thread makes while it dispatches, which costs each packet
// from the server two writes, a read and another turn of the loop; here only another thread's
// change wakes the loop, which is all a wake-up is for.

#include <poll.h>
#include <pulse/mainloop-api.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TPulseLoop {
 public:
  TPulseLoop();
  // Stops the thread if it runs, then frees every event left, as libpulse's loop does.
  ~TPulseLoop();
  TPulseLoop(const TPulseLoop&) = delete;
  TPulseLoop& operator=(const TPulseLoop&) = delete;

  // False when the loop could not be had (no wake-up descriptor).
  bool Valid() const { return WakeFd >= 0; }
  // The interface libpulse is given: its calls are made under the lock, from any thread.
  pa_mainloop_api* Api() { return &Interface; }
  // Starts the loop's thread, named `threadName`; events run on it under the lock.
  bool Start(const char* threadName);
  // Ends the loop's thread. Not from that thread, and not under the lock.
  void Stop();
  // Recursive, as callbacks of the loop already hold it.
  void Lock() { Mutex.lock(); }
  void Unlock() { Mutex.unlock(); }

 private:
  friend struct TPulseLoopCalls;
  void Run();
  void DispatchDeferred();
  int MillisecondsToNextTime() const;
  void Poll(int timeout);
  void DispatchTimes();
  // Deletes the freed events, or all of them as the loop goes.
  void Collect(bool everything = false);
  // A change made by another thread while the loop waits: it must look again. Once a wait.
  void Wake();

  pa_mainloop_api Interface{};
  std::recursive_mutex Mutex;
  std::thread Thread;
  int WakeFd = -1;
  // Under the lock:
  bool Quit = false;
  bool Polling = false, Woken = false;
  std::vector<std::unique_ptr<pa_io_event>> Ios;
  std::vector<std::unique_ptr<pa_time_event>> Times;
  std::vector<std::unique_ptr<pa_defer_event>> Defers;
  bool AnyDead = false;
  std::vector<pollfd> Polled;
  std::vector<pa_io_event*> PolledEvents;  // beside Polled, from its second entry
};
