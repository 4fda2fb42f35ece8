/*
 * A device opened with InProc or OutProc as callback and Instance as its user data has its
 * messages passed to Add, which appends an entry under the lock and wakes waiters. Tests block in
 * WaitFor, then read copies through Of or Messages. Entries are never removed, so counts run from
 * construction, and the log must outlive the callbacks.
 */
#pragma once
// Records the notifications a wave device sends, for tests to wait on and inspect.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "wave_audio.h"

struct TNotification {
  UINT Message;
  WAVEHDR* Header;  // param1 of WIM_DATA / WOM_DONE
  DWORD BytesRecorded;
  DWORD Flags;
  std::thread::id Thread;
};

class TNotificationLog {
 public:
  static void InRoutine(HWAVEIN, UINT message, DWORD_PTR log, DWORD_PTR param1, DWORD_PTR) {
    reinterpret_cast<TNotificationLog*>(log)->Add(message, param1);
  }
  static void OutRoutine(HWAVEOUT, UINT message, DWORD_PTR log, DWORD_PTR param1, DWORD_PTR) {
    reinterpret_cast<TNotificationLog*>(log)->Add(message, param1);
  }
  DWORD_PTR InProc() const { return reinterpret_cast<DWORD_PTR>(&InRoutine); }
  DWORD_PTR OutProc() const { return reinterpret_cast<DWORD_PTR>(&OutRoutine); }
  DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

  void Add(UINT message, DWORD_PTR param1) {
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    {
      std::lock_guard guard(Lock);
      // Size and flags are copied on arrival, since the header changes once its buffer is reused;
      // a zero param1 stores 0 for both.
      Entries.push_back({message, header, header ? header->dwBytesRecorded : 0, header ? header->dwFlags : 0,
                         std::this_thread::get_id()});
    }
    Changed.notify_all();
  }

  // Waits (up to two seconds) until `count` notifications of `message` have arrived.
  bool WaitFor(UINT message, std::size_t count) {
    std::unique_lock guard(Lock);
    // Notifications already logged count, so this can return at once; on timeout it returns false
    // if still short.
    return Changed.wait_for(guard, std::chrono::seconds(2), [&] { return CountLocked(message) >= count; });
  }

  std::vector<TNotification> Of(UINT message) {
    std::lock_guard guard(Lock);
    std::vector<TNotification> found;
    for (const auto& entry : Entries)
      if (entry.Message == message) found.push_back(entry);
    return found;
  }

  std::vector<UINT> Messages() {
    std::lock_guard guard(Lock);
    std::vector<UINT> messages;
    for (const auto& entry : Entries) messages.push_back(entry.Message);
    return messages;
  }

 private:
  // The caller must hold Lock, which is not recursive: locking again here would deadlock WaitFor.
  std::size_t CountLocked(UINT message) const {
    std::size_t count = 0;
    for (const auto& entry : Entries) count += entry.Message == message;
    return count;
  }

  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TNotification> Entries;
};
