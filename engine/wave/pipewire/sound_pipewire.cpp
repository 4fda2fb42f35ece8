/*
 * Hands out the PipeWire backend and probes whether a PipeWire server really carries the sound.
 * The probe makes a brief connection of its own, on a main loop run by the calling thread, and its
 * callbacks share one TSoundSeen on that caller's stack. Registry announcements set the flags, and
 * either the reply to a sync or a timer ends the loop. A server without devices, or without the
 * default metadata, counts as a no.
 */
#include "sound_pipewire.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cstring>
#include <string_view>

#include "pipewire_capture.h"
#include "pipewire_connection.h"
#include "pipewire_events.h"
#include "pipewire_playback.h"

namespace {
// What the registry shows in one round trip.
struct TSoundSeen {
  pw_main_loop* Loop = nullptr;
  int Seq = -1;
  bool Devices = false;         // a sink or a source
  bool SessionManager = false;  // the metadata that keeps the defaults
};

void Seen(void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t, const spa_dict* properties) {
  auto* seen = static_cast<TSoundSeen*>(data);
  const char* value = nullptr;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 &&
      (value = spa_dict_lookup(properties, PW_KEY_MEDIA_CLASS))) {
    const std::string_view mediaClass(value);
    seen->Devices |= mediaClass.starts_with("Audio/Sink") || mediaClass.starts_with("Audio/Source");
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
             (value = spa_dict_lookup(properties, PW_KEY_METADATA_NAME))) {
    // Gathered with |=, so a later metadata object of another name does not undo a match.
    seen->SessionManager |= std::strcmp(value, "default") == 0;
  }
}

void Done(void* data, std::uint32_t id, int seq) {
  auto* seen = static_cast<TSoundSeen*>(data);
  // Only the reply to the probe's own sync ends the loop; other done events carry another id or
  // number.
  if (id == PW_ID_CORE && seq == seen->Seq) pw_main_loop_quit(seen->Loop);
}

void GiveUp(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<TSoundSeen*>(data)->Loop); }
}  // namespace

TSoundBackend& PipeWireBackend() {
  static TStreamsBackend<TPipeWireCapture, TPipeWirePlayback> backend;
  return backend;
}

bool PipeWireRunsTheSound(double seconds) {
  InitialisePipeWire();
  TSoundSeen seen;
  seen.Loop = pw_main_loop_new(nullptr);
  if (!seen.Loop) return false;
  pw_loop* loop = pw_main_loop_get_loop(seen.Loop);
  pw_context* context = pw_context_new(loop, nullptr, 0);
  pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (core) {
    const auto registryEvents =
        PipeWireEvents<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS, [](auto& events) { events.global = Seen; });
    const auto coreEvents = PipeWireEvents<pw_core_events>(PW_VERSION_CORE_EVENTS, [](auto& events) { events.done = Done; });
    spa_hook registryListener{}, coreListener{};
    pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &registryEvents, &seen);
    pw_core_add_listener(core, &coreListener, &coreEvents, &seen);
    // Sent after the registry was asked for: the server answers in order, so the globals it
    // already has are announced before this reply.
    seen.Seq = pw_core_sync(core, PW_ID_CORE, 0);
    spa_source* timer = pw_loop_add_timer(loop, GiveUp, &seen);
    // Split into whole seconds and nanoseconds: 1.25 becomes 1 s and 250000000 ns.
    timespec when{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
    pw_loop_update_timer(loop, timer, &when, nullptr, false);
    // Blocks until Done or GiveUp; after a timeout, what was seen so far still decides the answer.
    pw_main_loop_run(seen.Loop);
    pw_loop_destroy_source(loop, timer);
    // Taken down from the inside out: hooks, registry, core, then the context and the loop they
    // all ran on.
    spa_hook_remove(&registryListener);
    spa_hook_remove(&coreListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    pw_core_disconnect(core);
  }
  if (context) pw_context_destroy(context);
  pw_main_loop_destroy(seen.Loop);
  return seen.Devices && seen.SessionManager;
}
