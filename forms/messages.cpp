#include "messages.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <deque>
#include <mutex>

namespace {
std::mutex PostedLock;
std::deque<std::function<void()>> Posted;

void RunPosted(void* = nullptr) {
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
}  // namespace

// Without a display there are no window messages, only posted work.
void ProcessMessages() {
  if (!fl_display) return RunPosted();
  do {
    Fl::check();
    RunPosted();
  } while (Fl::ready());
}

void PostToWindowThread(std::function<void()> work) {
  bool first;
  {
    std::lock_guard guard(PostedLock);
    first = Posted.empty();
    Posted.push_back(std::move(work));
  }
  // One wake-up per batch: FLTK's own queue of wake-ups is bounded, ours is not.
  if (first && fl_display) Fl::awake(RunPosted, nullptr);
}

void FlushDisplay() {
  Fl::flush();
  if (fl_display) XSync(fl_display, False);
}
