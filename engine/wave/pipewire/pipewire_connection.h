#pragma once
// One connection to the PipeWire server: libpipewire's thread loop, a context and the core that
// the loop keeps connected, and the graph as its registry tells it. Nothing here waits on the
// server: the first attempt starts at once, and when the server is missing, goes away or does not
// answer, the loop tries again by itself about twice a second, for as long as the connection lives.

#include <pipewire/pipewire.h>

#include <functional>

#include "loop_lock.h"
#include "pipewire_graph.h"
#include "reconnection.h"

// Holds the thread loop's lock for a scope; the loop's own callbacks run with it held.
using TPipeWireLock = TLoopLock<pw_thread_loop, pw_thread_loop_lock, pw_thread_loop_unlock>;

// A timer on a loop, firing once `seconds` after it is armed; under the loop's lock.
class TPipeWireTimer {
 public:
  TPipeWireTimer(pw_loop* loop, std::function<void()> fired);
  ~TPipeWireTimer();
  TPipeWireTimer(const TPipeWireTimer&) = delete;
  TPipeWireTimer& operator=(const TPipeWireTimer&) = delete;
  // Fires `seconds` from now, or never (`seconds` below zero).
  void Arm(double seconds);

 private:
  static void Fired(void* self, std::uint64_t expirations);
  pw_loop* Loop;
  spa_source* Source;
  std::function<void()> Action;
};

// libpipewire set up for this process, once, from any thread.
void InitialisePipeWire();

class TPipeWireConnection : public TKeptConnection {
 public:
  // Each runs on the loop's thread, under its lock; Lost also a last time on the thread that calls
  // Stop, once the loop's thread has ended.
  struct TEvents {
    TReconnection::TEvents Server;       // made, lost, offline
    std::function<void()> GraphChanged;  // a node or link came or went
  };

  TPipeWireConnection() = default;
  ~TPipeWireConnection() { Stop(); }

  // The loop, its thread named `threadName`, and the first attempt, as Begin says; without a
  // server the loop goes on trying in the background.
  bool Start(const char* threadName, TEvents events, bool& started);
  // Ends the loop's thread, as End says; no event runs afterwards. Not from the loop's thread.
  void Stop();

  // The client's name, id and icon, which its streams carry too.
  static void AddClientProperties(pw_properties* properties);

  pw_thread_loop* Loop() const { return ThreadLoop; }
  pw_core* Core() const { return CoreProxy; }
  const TPipeWireGraph& Graph() const { return Nodes; }

 private:
  static void CoreDone(void* self, std::uint32_t id, int seq);
  static void CoreError(void* self, std::uint32_t id, int seq, int res, const char* message);
  static void GlobalAdded(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                          std::uint32_t version, const spa_dict* properties);
  static void GlobalRemoved(void* self, std::uint32_t id);
  // A new core, connecting; false when it failed at once.
  bool Attempt();
  void DropCore();
  void GraphChanged();

  pw_thread_loop* ThreadLoop = nullptr;
  pw_context* Context = nullptr;
  TPipeWireTimer* Timer = nullptr;
  std::function<void()> OnGraphChange;
  // Under the loop's lock:
  pw_core* CoreProxy = nullptr;
  pw_registry* Registry = nullptr;
  spa_hook CoreListener{};
  spa_hook RegistryListener{};
  int SyncSeq = -1;
  TPipeWireGraph Nodes;
};
