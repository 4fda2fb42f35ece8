#pragma once
// The notification thread of one wave device: delivers messages to the client's routine in the
// order they were posted, while no lock of the service or of the back end is held.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "wave_audio.h"

class TWaveNotifier {
 public:
  using TDeliver = std::function<void(UINT message, DWORD_PTR param1)>;

  explicit TWaveNotifier(TDeliver deliver);
  ~TWaveNotifier() { Finish(); }

  // Any thread; never blocks on the delivery.
  void Post(UINT message, DWORD_PTR param1);
  // Delivers what is still queued, then ends the thread. Not from the notification thread.
  void Finish();
  // Any thread, even while another finishes the notifier.
  bool IsNotificationThread() const { return std::this_thread::get_id() == ThreadId; }

 private:
  void Run();

  TDeliver Deliver;
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::pair<UINT, DWORD_PTR>> Pending;
  bool Finishing = false;
  std::thread Thread;  // starts once the members above exist
  std::thread::id ThreadId;
};
