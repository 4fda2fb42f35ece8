#include "messages.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#include "posted_work.h"

namespace {
std::mutex PostedLock;
std::deque<std::function<void()>> Posted;

// Posting wakes the loop through a descriptor of our own, never blocking to read: the toolkit
// hands every descriptor that one wait found readable to its reader, and a dispatch nested in an
// earlier reader (a stop's wait inside a click) may have taken the wake-up already.
struct TWakeUp {
  int Descriptor;
  int Error;
};
const TWakeUp WakeUp = [] {
  const int descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return TWakeUp{descriptor, descriptor < 0 ? errno : 0};
}();
bool Listening = false;

void RunPosted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(PostedLock);
      if (Posted.empty()) return;
      work = std::move(Posted.front());
      Posted.pop_front();
    }
    work();
  }
}

bool HasPosted() {
  std::lock_guard guard(PostedLock);
  return !Posted.empty();
}

// Emptied before the work is taken, so that a post made meanwhile wakes the loop again.
void TakePosted() {
  std::uint64_t count;
  if (read(WakeUp.Descriptor, &count, sizeof count) < 0) {
    // Nothing to read: someone took this wake-up first.
  }
  RunPosted();
}

void WokenUp(int, void*) { TakePosted(); }
}  // namespace

bool ListenForPostedWork(std::string& error) {
  if (Listening) return true;
  if (WakeUp.Descriptor < 0) {
    error = std::string("cannot make the window thread's wake-up: ") + std::strerror(WakeUp.Error);
    return false;
  }
  Fl::add_fd(WakeUp.Descriptor, FL_READ, WokenUp);
  Listening = true;
  return true;
}

// Without a display there are no window messages, only posted work.
void ProcessMessages() {
  if (!Listening) return TakePosted();
  do {
    Fl::check();
    TakePosted();
  } while (Fl::ready());
}

namespace {
// Waits up to `seconds`, or for ever when it is negative, and handles what came.
void Wait(double seconds) {
  if (Listening) {
    if (seconds < 0) {
      Fl::wait();
    } else {
      Fl::wait(seconds);
    }
  } else {
    pollfd wakeUp{WakeUp.Descriptor, POLLIN, 0};
    poll(&wakeUp, 1, seconds < 0 ? -1 : static_cast<int>(seconds * 1000) + 1);
  }
  // A wake-up a nested dispatch took may have left work behind. Looked for first: the read
  // would cost every turn a system call.
  if (HasPosted()) TakePosted();
}
}  // namespace

void WaitForMessages(double seconds) {
  if (seconds <= 0) return ProcessMessages();
  Wait(seconds);
}

void WaitForMessages() { Wait(-1); }

void PostToWindowThread(std::function<void()> work) {
  bool first;
  {
    std::lock_guard guard(PostedLock);
    first = Posted.empty();
    Posted.push_back(std::move(work));
  }
  // One wake-up per batch: the work that follows it is taken with it.
  if (first) {
    const std::uint64_t one = 1;
    if (write(WakeUp.Descriptor, &one, sizeof one) < 0) {
      // Only a full counter refuses, and then the loop is awake already.
    }
  }
}

void FlushDisplay() {
  Fl::flush();
  if (fl_display) XSync(fl_display, False);
}
