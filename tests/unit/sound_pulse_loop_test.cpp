// The loop the PulseAudio connections run on: libpulse's events through the interface it calls,
// changes from another thread waking it, and events freed from their own callbacks.

#include <gtest/gtest.h>
#include <pulse/timeval.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "sound_pulse_connection.h"
#include "sound_pulse_loop.h"

namespace {

using namespace std::chrono_literals;

// Counts callbacks; the test thread waits for a count.
struct TCounter {
  // Guards Count, which the loop's thread raises and the test's thread reads.
  std::mutex Lock;
  std::condition_variable Changed;
  int Count = 0;
  void Add() {
    std::lock_guard guard(Lock);
    ++Count;
    Changed.notify_all();
  }
  // True once at least `count` callbacks have run, false when the limit passes first. The count is
  // checked before sleeping, so callbacks that ran before the call are not missed.
  bool WaitFor(int count, std::chrono::milliseconds limit = 2000ms) {
    std::unique_lock guard(Lock);
    return Changed.wait_for(guard, limit, [&] { return Count >= count; });
  }
  int Now() {
    std::lock_guard guard(Lock);
    return Count;
  }
};

timeval InSeconds(double seconds) {
  timeval when{};
  pa_gettimeofday(&when);
  // pa_timeval_add changes `when` in place and returns its address, so the result is copied out
  // before the local goes. The time is wall-clock time: 0.01 is 10,000 microseconds from now.
  return *pa_timeval_add(&when, static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC));
}

class PulseLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Loop->Valid());
    ASSERT_TRUE(Loop->Start("loop-test"));
    Api = Loop->Api();
  }
  // Held by pointer so that a test can destroy the loop early and check what its end does to the
  // events.
  std::unique_ptr<TPulseLoop> Loop = std::make_unique<TPulseLoop>();
  pa_mainloop_api* Api = nullptr;
  // Declared after Loop and so destroyed before it: an event that counts here has to be freed
  // before the test ends.
  TCounter Fired;
};

TEST_F(PulseLoopTest, ATimeArmedFromAnotherThreadWakesTheLoopWaitingForNothing) {
  pa_time_event* event = nullptr;
  {
    // The loop runs on its own thread, so calls on its interface from the test's thread are made
    // under this lock.
    TPulseLock guard(Loop.get());
    // Created with no time, so it stays unarmed until time_restart.
    event = Api->time_new(
        Api, nullptr, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* fired) { static_cast<TCounter*>(fired)->Add(); },
        &Fired);
  }
  std::this_thread::sleep_for(50ms);  // the loop is waiting, with no time to wait for
  const auto armed = std::chrono::steady_clock::now();
  {
    TPulseLock guard(Loop.get());
    const timeval when = InSeconds(0.01);
    Api->time_restart(event, &when);
  }
  ASSERT_TRUE(Fired.WaitFor(1)) << "the waiting loop never looked at the new time";
  // The time was due after 10 ms; the wide limit leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - armed, 500ms);
  TPulseLock guard(Loop.get());
  Api->time_free(event);
}

TEST_F(PulseLoopTest, ATimeFiresOnceUnlessItsCallbackArmsItAgain) {
  struct TState {
    TCounter* Fired;
    // Two rearmings after the first firing give three callbacks in all.
    int Rearms = 2;
  } state{&Fired};
  pa_time_event* event = nullptr;
  {
    TPulseLock guard(Loop.get());
    const timeval when = InSeconds(0.0);
    event = Api->time_new(
        Api, &when,
        [](pa_mainloop_api* api, pa_time_event* self, const timeval*, void* userdata) {
          auto* state = static_cast<TState*>(userdata);
          state->Fired->Add();
          if (state->Rearms-- > 0) {
            const timeval next = InSeconds(0.005);
            api->time_restart(self, &next);
          }
        },
        &state);
  }
  ASSERT_TRUE(Fired.WaitFor(3));
  std::this_thread::sleep_for(100ms);  // room for a fourth, which must not come
  EXPECT_EQ(Fired.Now(), 3);
  TPulseLock guard(Loop.get());
  // Freed under the lock while `state` still exists, since the callback holds a pointer to it.
  Api->time_free(event);
}

// As libpulse does with a connection's descriptor when the connection ends inside its callback.
TEST_F(PulseLoopTest, AnIoEventFreedInItsOwnCallbackIsNeverCalledAgainAndDestroyedOnce) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Static because a lambda passed as a C callback cannot capture a local. It is set to 0 again
  // below, as a static keeps its value if the test is repeated in one process.
  static int destroyed = 0;
  destroyed = 0;
  {
    TPulseLock guard(Loop.get());
    pa_io_event* event = Api->io_new(
        Api, ends[0], PA_IO_EVENT_INPUT,
        [](pa_mainloop_api* api, pa_io_event* self, int, pa_io_event_flags_t events, void* fired) {
          // The byte is left unread on purpose, so the descriptor stays readable after the
          // callback.
          if (events & PA_IO_EVENT_INPUT) static_cast<TCounter*>(fired)->Add();
          api->io_free(self);
        },
        &Fired);
    Api->io_set_destroy(event, [](pa_mainloop_api*, pa_io_event*, void*) { ++destroyed; });
  }
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  ASSERT_TRUE(Fired.WaitFor(1));
  ASSERT_EQ(write(ends[1], "y", 1), 1);  // readable still: a live event would be called at once
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Fired.Now(), 1);
  // Destroying the loop ends its use of the pipe, so the count can be read and the ends closed
  // without racing it.
  Loop.reset();
  EXPECT_EQ(destroyed, 1);
  close(ends[0]);
  close(ends[1]);
}

TEST_F(PulseLoopTest, AFreedEventsDestroyCallbackRunsOnceWhenTheLoopEnds) {
  static int destroyed = 0;
  destroyed = 0;
  {
    TPulseLock guard(Loop.get());
    pa_defer_event* event = Api->defer_new(Api, [](pa_mainloop_api* api, pa_defer_event* self, void*) {
      // An enabled deferred event runs on every pass of the loop, so it switches itself off after
      // the first.
      api->defer_enable(self, 0);
    }, nullptr);
    Api->defer_set_destroy(event, [](pa_mainloop_api*, pa_defer_event*, void*) { ++destroyed; });
    // Has neither a time nor a callback: it can never fire, and exists only to have its destroy
    // callback counted.
    pa_time_event* unused = Api->time_new(Api, nullptr, nullptr, nullptr);
    Api->time_set_destroy(unused, [](pa_mainloop_api*, pa_time_event*, void*) { ++destroyed; });
  }
  Loop->Stop();
  EXPECT_EQ(destroyed, 0) << "live events are the client's until the loop goes";
  Loop.reset();
  // One call for the deferred event and one for the time event, though neither was freed by the
  // test.
  EXPECT_EQ(destroyed, 2);
}

TEST_F(PulseLoopTest, ADeferredCallEnabledFromAnotherThreadRunsAtOnce) {
  pa_defer_event* event = nullptr;
  {
    TPulseLock guard(Loop.get());
    event = Api->defer_new(
        Api,
        [](pa_mainloop_api* api, pa_defer_event* self, void* fired) {
          static_cast<TCounter*>(fired)->Add();
          api->defer_enable(self, 0);
        },
        &Fired);
  }
  ASSERT_TRUE(Fired.WaitFor(1)) << "a new deferred call runs enabled";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Fired.Now(), 1) << "disabled in its callback, it ran again";
  {
    TPulseLock guard(Loop.get());
    // Has to wake a loop that is waiting with nothing enabled; otherwise the second call would not
    // come within the limit.
    Api->defer_enable(event, 1);
  }
  EXPECT_TRUE(Fired.WaitFor(2));
  TPulseLock guard(Loop.get());
  Api->defer_free(event);
}

}  // namespace
