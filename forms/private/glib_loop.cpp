#include "glib_loop.h"

#include <FL/Fl.H>
#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <vector>

namespace {
std::vector<GPollFD> Polled;        // the context's descriptors as last asked
std::vector<int> Watched;           // those the toolkit watches for it
bool Running = false;
bool Dispatching = false;

void Iterate();
void Readable(int, void*) { Iterate(); }
void TimedOut(void*) { Iterate(); }

// The toolkit watches what the context now polls, and wakes when its next timeout is due.
void Watch(int timeoutMs) {
  std::vector<int> now;
  for (const GPollFD& fd : Polled)
    if (fd.events & G_IO_IN) now.push_back(fd.fd);
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  for (int fd : Watched)
    if (!std::binary_search(now.begin(), now.end(), fd)) Fl::remove_fd(fd);
  for (int fd : now)
    if (!std::binary_search(Watched.begin(), Watched.end(), fd)) Fl::add_fd(fd, FL_READ, Readable);
  Watched = std::move(now);
  Fl::remove_timeout(TimedOut);
  if (timeoutMs >= 0) Fl::add_timeout(timeoutMs / 1000.0, TimedOut);
}

// One turn of the context, never waiting: what is ready is dispatched, then the descriptors and
// the timeout of the next turn are handed to the toolkit. A turn asked for inside a dispatch (a
// handler that runs the window's messages) waits for the next.
void Iterate() {
  if (Dispatching || !Running) return;
  GMainContext* context = g_main_context_default();
  Dispatching = true;
  int timeoutMs = -1;
  for (int turn = 0; turn < 16; ++turn) {
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    Polled.resize(std::max<std::size_t>(Polled.size(), 8));
    gint count;
    while ((count = g_main_context_query(context, priority, &timeoutMs, Polled.data(), static_cast<gint>(Polled.size()))) >
           static_cast<gint>(Polled.size()))
      Polled.resize(static_cast<std::size_t>(count));
    Polled.resize(static_cast<std::size_t>(count));
    poll(reinterpret_cast<pollfd*>(Polled.data()), Polled.size(), 0);
    const bool ready = g_main_context_check(context, priority, Polled.data(), count);
    if (ready) g_main_context_dispatch(context);
    if (!ready) break;
  }
  Dispatching = false;
  Watch(timeoutMs);
}
}  // namespace

// The window's thread owns the context for as long as the toolkit runs it: work that another
// thread hands the context (an answer GDBus's own thread has read) wakes its owner, and only its owner.
void RunGlibInToolkitLoop() {
  if (Running || !g_main_context_acquire(g_main_context_default())) return;
  Running = true;
  Iterate();
}

void StopGlibInToolkitLoop() {
  if (!Running) return;
  Running = false;
  for (int fd : Watched) Fl::remove_fd(fd);
  Watched.clear();
  Fl::remove_timeout(TimedOut);
  g_main_context_release(g_main_context_default());
}
