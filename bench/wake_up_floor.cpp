// What one wake-up costs on this machine with nothing done in it: a thread waiting in poll on an
// eventfd, woken every 10 ms as the capture loop is by the server's hand-overs, reads it and waits
// again. Its processor time per wake-up is the floor under any thread's cost per hand-over.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "program_window.h"

namespace {
constexpr int WakeUps = 1000;

double ThreadSeconds(pid_t thread) { return ThreadUses(getpid()).at(thread).Seconds; }

void Signal(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}
}  // namespace

int main() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    std::perror("eventfd");
    return 1;
  }
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> done{false};
  std::atomic<long> woken{0};
  std::thread thread([&] {
    waiter = static_cast<pid_t>(syscall(SYS_gettid));
    pollfd polled{fd, POLLIN, 0};
    while (!done) {
      poll(&polled, 1, -1);
      std::uint64_t count = 0;
      if (read(fd, &count, sizeof count) == sizeof count) ++woken;
    }
  });
  while (!waiter) std::this_thread::yield();
  const double before = ThreadSeconds(waiter);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < WakeUps; ++i) {
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    Signal(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double used = ThreadSeconds(waiter) - before;
  const long counted = woken;
  done = true;
  Signal(fd);
  thread.join();
  close(fd);
  std::printf("%ld wake-ups, %.1f us of processor time each\n", counted, used * 1e6 / counted);
  return 0;
}
