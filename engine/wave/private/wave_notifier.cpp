/*
 * Posts append to Pending under Lock, and one thread takes them out singly, releasing Lock around
 * each delivery so that posting can go on meanwhile.
 */
#include "wave_notifier.h"

#include <pthread.h>

TWaveNotifier::TWaveNotifier(TDeliver deliver)
    : Deliver(std::move(deliver)), Thread([this] { Run(); }), ThreadId(Thread.get_id()) {}

void TWaveNotifier::Finish() {
  // A repeated call, such as the destructor's after a close, ends here.
  if (!Thread.joinable()) return;
  {
    std::lock_guard guard(Lock);
    Finishing = true;
  }
  Wake.notify_one();
  Thread.join();
}

void TWaveNotifier::Post(UINT message, DWORD_PTR param1) {
  {
    std::lock_guard guard(Lock);
    Pending.emplace_back(message, param1);
  }
  Wake.notify_one();
}

void TWaveNotifier::Run() {
  pthread_setname_np(pthread_self(), "wave-notify");  // as profilers and top show it
  std::unique_lock guard(Lock);
  for (;;) {
    Wake.wait(guard, [this] { return Finishing || !Pending.empty(); });
    // An empty queue after the wait means Finishing is set.
    if (Pending.empty()) return;
    auto [message, param1] = Pending.front();
    Pending.pop_front();
    guard.unlock();
    Deliver(message, param1);
    guard.lock();
  }
}
