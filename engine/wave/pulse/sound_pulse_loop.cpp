/*
 * Implements libpulse's main loop interface over poll(), with one thread that dispatches events.
 * Calls through the interface table create, change or mark events in three lists, and Run takes
 * each turn in order: deferred events, the wait, ready descriptors, due timers, then deletion of
 * what was freed. One recursive mutex guards the lists and flags and is given up only around
 * poll(), so callbacks run with it held. A change from another thread during that wait writes to
 * an eventfd, which ends the wait.
 */
#include "sound_pulse_loop.h"

#include <pthread.h>
#include <pulse/timeval.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

// The events libpulse asks the loop for. A freed event is only marked: it may be freed from a
// callback of the same turn, and is deleted, its destroy callback run, once the turn is over.
template <typename TCallback, typename TDestroy>
struct TLoopEvent {
  // The enable, restart and free calls are handed only the event, so it has to lead back to its
  // loop.
  TPulseLoop* Loop;
  TCallback Callback;
  void* Userdata;
  TDestroy Destroy = nullptr;
  bool Dead = false;
};

// At global scope because libpulse only declares this type and leaves its contents to each loop.
struct pa_io_event : TLoopEvent<pa_io_event_cb_t, pa_io_event_destroy_cb_t> {
  int Fd;
  pa_io_event_flags_t Events;
};

struct pa_time_event : TLoopEvent<pa_time_event_cb_t, pa_time_event_destroy_cb_t> {
  bool Enabled;
  timeval When;
};

struct pa_defer_event : TLoopEvent<pa_defer_event_cb_t, pa_defer_event_destroy_cb_t> {
  bool Enabled;
};

namespace {
// With neither flag the result is 0, yet poll() still reports hang-ups and errors for that
// descriptor.
short PollFlags(pa_io_event_flags_t events) {
  return static_cast<short>(((events & PA_IO_EVENT_INPUT) ? POLLIN : 0) | ((events & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0));
}

pa_io_event_flags_t EventFlags(short revents) {
  return static_cast<pa_io_event_flags_t>(
      ((revents & POLLIN) ? PA_IO_EVENT_INPUT : 0) | ((revents & POLLOUT) ? PA_IO_EVENT_OUTPUT : 0) |
      ((revents & POLLHUP) ? PA_IO_EVENT_HANGUP : 0) | ((revents & (POLLERR | POLLNVAL)) ? PA_IO_EVENT_ERROR : 0));
}

TPulseLoop& LoopOf(pa_mainloop_api* api) { return *static_cast<TPulseLoop*>(api->userdata); }
}  // namespace

// The table libpulse calls through; each runs under the loop's lock, from any thread.
struct TPulseLoopCalls {
  template <typename TEvent, typename TCallback>
  static TEvent* Add(pa_mainloop_api* api, std::vector<std::unique_ptr<TEvent>>& events, TCallback callback,
                     void* userdata) {
    TPulseLoop& loop = LoopOf(api);
    // The list owns the event through a pointer, so the address libpulse holds stays good when the
    // vector grows.
    events.push_back(std::make_unique<TEvent>());
    TEvent* event = events.back().get();
    event->Loop = &loop;
    event->Callback = callback;
    event->Userdata = userdata;
    // The callers fill in the remaining fields after this; a woken loop cannot look at them before
    // the lock is released.
    loop.Wake();
    return event;
  }
  // A freed descriptor may be closed next: the loop must not go on waiting on it.
  template <typename TEvent>
  static void Free(TEvent* event) {
    event->Dead = event->Loop->AnyDead = true;
    event->Loop->Wake();
  }
  template <typename TEvent, typename TDestroy>
  static void SetDestroy(TEvent* event, TDestroy destroy) {
    event->Destroy = destroy;
  }

  static pa_io_event* IoNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t callback,
                            void* userdata) {
    pa_io_event* event = Add(api, LoopOf(api).Ios, callback, userdata);
    event->Fd = fd;
    event->Events = events;
    return event;
  }
  static void IoEnable(pa_io_event* event, pa_io_event_flags_t events) {
    if (event->Events == events) return;
    event->Events = events;
    event->Loop->Wake();
  }

  static pa_time_event* TimeNew(pa_mainloop_api* api, const timeval* when, pa_time_event_cb_t callback,
                                void* userdata) {
    pa_time_event* event = Add(api, LoopOf(api).Times, callback, userdata);
    TimeRestart(event, when);
    return event;
  }
  static void TimeRestart(pa_time_event* event, const timeval* when) {
    // No time means disarmed: the event stays in the list and can be restarted later.
    event->Enabled = when != nullptr;
    if (when) event->When = *when;
    event->Loop->Wake();
  }

  static pa_defer_event* DeferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback, void* userdata) {
    pa_defer_event* event = Add(api, LoopOf(api).Defers, callback, userdata);
    event->Enabled = true;
    return event;
  }
  static void DeferEnable(pa_defer_event* event, int enabled) {
    if (event->Enabled == (enabled != 0)) return;
    event->Enabled = enabled != 0;
    // Disabling needs no wake-up: it gives a waiting loop nothing new to run.
    if (enabled) event->Loop->Wake();
  }

  static void Quit(pa_mainloop_api* api, int) {
    LoopOf(api).Quit = true;
    LoopOf(api).Wake();
  }
};

TPulseLoop::TPulseLoop() : WakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  Interface.userdata = this;
  Interface.io_new = TPulseLoopCalls::IoNew;
  Interface.io_enable = TPulseLoopCalls::IoEnable;
  Interface.io_free = TPulseLoopCalls::Free<pa_io_event>;
  Interface.io_set_destroy = TPulseLoopCalls::SetDestroy<pa_io_event, pa_io_event_destroy_cb_t>;
  Interface.time_new = TPulseLoopCalls::TimeNew;
  Interface.time_restart = TPulseLoopCalls::TimeRestart;
  Interface.time_free = TPulseLoopCalls::Free<pa_time_event>;
  Interface.time_set_destroy = TPulseLoopCalls::SetDestroy<pa_time_event, pa_time_event_destroy_cb_t>;
  Interface.defer_new = TPulseLoopCalls::DeferNew;
  Interface.defer_enable = TPulseLoopCalls::DeferEnable;
  Interface.defer_free = TPulseLoopCalls::Free<pa_defer_event>;
  Interface.defer_set_destroy = TPulseLoopCalls::SetDestroy<pa_defer_event, pa_defer_event_destroy_cb_t>;
  Interface.quit = TPulseLoopCalls::Quit;
}

TPulseLoop::~TPulseLoop() {
  Stop();
  std::lock_guard lock(Mutex);
  // Every event left goes, freed or not, while the mutex, the lists and the interface that destroy
  // callbacks may use still exist.
  Collect(true);
  if (WakeFd >= 0) close(WakeFd);
}

bool TPulseLoop::Start(const char* threadName) {
  // A thread that ended through Quit is still joinable, so Stop must come before another Start.
  if (!Valid() || Thread.joinable()) return false;
  {
    std::lock_guard lock(Mutex);
    Quit = false;
  }
  try {
    Thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  // Linux takes at most 15 characters here; a longer name is refused and the thread runs on
  // without it.
  pthread_setname_np(Thread.native_handle(), threadName);
  return true;
}

void TPulseLoop::Stop() {
  if (!Thread.joinable()) return;
  {
    std::lock_guard lock(Mutex);
    Quit = true;
    Wake();
  }
  // Joined with the lock released, as the thread must take it again after poll() before it can see
  // Quit.
  Thread.join();
}

// Under the lock, which the loop's own thread holds whenever it is not waiting: only a change
// from another thread can find it waiting.
void TPulseLoop::Wake() {
  if (!Polling || Woken) return;
  Woken = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(WakeFd, &one, sizeof one);  // full only if already woken
}

void TPulseLoop::Run() {
  std::lock_guard lock(Mutex);
  while (!Quit) {
    DispatchDeferred();
    if (Quit) break;
    bool deferred = false;
    for (const auto& event : Defers) deferred = deferred || (event->Enabled && !event->Dead);
    // A deferred event still enabled is due again next turn, so descriptors get a look without any
    // sleep.
    Poll(deferred ? 0 : MillisecondsToNextTime());
    DispatchTimes();
    Collect();
  }
}

void TPulseLoop::DispatchDeferred() {
  // By index: a callback may add events.
  for (std::size_t i = 0; i < Defers.size() && !Quit; ++i) {
    pa_defer_event* event = Defers[i].get();
    if (event->Enabled && !event->Dead) event->Callback(&Interface, event, event->Userdata);
  }
}

int TPulseLoop::MillisecondsToNextTime() const {
  const timeval* next = nullptr;
  for (const auto& event : Times)
    if (event->Enabled && !event->Dead && (!next || pa_timeval_cmp(&event->When, next) < 0)) next = &event->When;
  // A negative timeout lets poll() wait until a descriptor or a wake-up ends it.
  if (!next) return -1;
  timeval now{};
  pa_gettimeofday(&now);
  if (pa_timeval_cmp(next, &now) <= 0) return 0;
  const pa_usec_t wait = pa_timeval_diff(next, &now);
  // Rounded up: 1,200 us left gives 2 ms. Rounded down, the wait would end before the timer is due
  // and the loop would spin with timeouts of 0.
  return static_cast<int>(std::min<pa_usec_t>((wait + PA_USEC_PER_MSEC - 1) / PA_USEC_PER_MSEC, INT_MAX));
}

void TPulseLoop::Poll(int timeout) {
  // Entry 0 is the wake-up descriptor, so the event of Polled[i] is PolledEvents[i - 1].
  Polled.assign(1, pollfd{WakeFd, POLLIN, 0});
  PolledEvents.clear();
  for (const auto& event : Ios)
    if (!event->Dead) {
      Polled.push_back(pollfd{event->Fd, PollFlags(event->Events), 0});
      PolledEvents.push_back(event.get());
    }
  // Set before the lock is released, so that a change made after the lists were copied finds the
  // loop waiting and wakes it. The unlock frees the mutex only if this thread holds it exactly
  // once, as Run does.
  Polling = true;
  Mutex.unlock();
  const int ready = poll(Polled.data(), Polled.size(), timeout);
  Mutex.lock();
  Polling = false;
  // Goes by the flag, not by poll()'s answer: a wake-up may be written after the wait timed out
  // but before the lock is back. Left unread, the counter would end every later wait at once.
  if (Woken) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(WakeFd, &count, sizeof count);
    Woken = false;
  }
  // On a timeout or an interrupted wait there are no results to dispatch; the turn goes on to the
  // timers.
  if (ready <= 0) return;
  // Events freed while the loop waited are marked, never deleted, before the turn ends.
  for (std::size_t i = 1; i < Polled.size() && !Quit; ++i) {
    pa_io_event* event = PolledEvents[i - 1];
    if (Polled[i].revents && !event->Dead)
      event->Callback(&Interface, event, event->Fd, EventFlags(Polled[i].revents), event->Userdata);
  }
}

void TPulseLoop::DispatchTimes() {
  timeval now{};
  pa_gettimeofday(&now);
  for (std::size_t i = 0; i < Times.size() && !Quit; ++i) {
    pa_time_event* event = Times[i].get();
    if (!event->Enabled || event->Dead || pa_timeval_cmp(&event->When, &now) > 0) continue;
    // Cleared before the callback, so that a restart made inside it lasts.
    event->Enabled = false;  // once, unless restarted
    // A copy, as a restart inside the callback overwrites the event's own time.
    const timeval when = event->When;
    event->Callback(&Interface, event, &when, event->Userdata);
  }
}

void TPulseLoop::Collect(bool everything) {
  if (!AnyDead && !everything) return;
  AnyDead = false;
  // Destroy callbacks may free further events: sweep until none is left.
  const auto sweep = [&](auto& events) {
    for (std::size_t i = 0; i < events.size();) {
      if (!events[i]->Dead && !everything) {
        ++i;
        continue;
      }
      // Taken out of the list before its destroy callback runs, since that callback may change the
      // list; the event itself lives until the callback returns. The index stays, as the next
      // event has moved into its place.
      auto event = std::move(events[i]);
      events.erase(events.begin() + static_cast<std::ptrdiff_t>(i));
      if (event->Destroy) event->Destroy(&Interface, event.get(), event->Userdata);
    }
  };
  // A timer's destroy callback may free a descriptor event, whose list was already swept; AnyDead
  // is then set again and another round follows.
  while (true) {
    sweep(Ios);
    sweep(Times);
    sweep(Defers);
    if (!AnyDead) break;
    AnyDead = false;
  }
}
