#include "pipewire_connection.h"

#include <cerrno>
#include <mutex>

#include "pipewire_events.h"
#include "wave_audio_client.h"

namespace {
// The words the lines say for why, as the pulse route says them.
constexpr const char* Refused = "Connection refused";
constexpr const char* Terminated = "Connection terminated";

timespec After(double seconds) {
  timespec when{};
  when.tv_sec = static_cast<time_t>(seconds);
  when.tv_nsec = static_cast<long>((seconds - static_cast<double>(when.tv_sec)) * 1e9);
  if (when.tv_sec == 0 && when.tv_nsec == 0) when.tv_nsec = 1;  // zero would disarm it
  return when;
}
}  // namespace

// Empty ones are left unset. The icon under PipeWire's key and under PulseAudio's, which the pulse
// mixers (pavucontrol) look for on every stream PipeWire's pulse server lists.
void TPipeWireConnection::AddClientProperties(pw_properties* properties) {
  const TWaveClient& client = WaveAudioClient();
  const auto set = [&](const char* key, const std::string& value) {
    if (!value.empty()) pw_properties_set(properties, key, value.c_str());
  };
  set(PW_KEY_APP_NAME, client.Name);
  set(PW_KEY_APP_ID, client.Id);
  set(PW_KEY_APP_ICON_NAME, client.IconName);
  set("application.icon_name", client.IconName);
}

TPipeWireTimer::TPipeWireTimer(pw_loop* loop, std::function<void()> fired)
    : Loop(loop), Source(pw_loop_add_timer(loop, Fired, this)), Action(std::move(fired)) {}

TPipeWireTimer::~TPipeWireTimer() {
  if (Source) pw_loop_destroy_source(Loop, Source);
}

void TPipeWireTimer::Arm(double seconds) {
  if (!Source) return;
  if (seconds < 0) {
    pw_loop_update_timer(Loop, Source, nullptr, nullptr, false);
    return;
  }
  timespec when = After(seconds);
  pw_loop_update_timer(Loop, Source, &when, nullptr, false);
}

void TPipeWireTimer::Fired(void* self, std::uint64_t) { static_cast<TPipeWireTimer*>(self)->Action(); }

void InitialisePipeWire() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
}

bool TPipeWireConnection::Start(const char* threadName, TEvents events, bool& started) {
  InitialisePipeWire();
  started = false;
  OnGraphChange = std::move(events.GraphChanged);
  ThreadLoop = pw_thread_loop_new(threadName, nullptr);
  if (!ThreadLoop) return false;
  // The configuration of realtime clients: the graph's data thread of this client is given a
  // realtime priority where the system allows it (RLIMIT_RTPRIO, or RealtimeKit), as a sound
  // card's is, or a cycle of a small quantum is missed whenever the machine is busy.
  Context = pw_context_new(pw_thread_loop_get_loop(ThreadLoop),
                           pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (!Context) return false;
  Timer = new TPipeWireTimer(pw_thread_loop_get_loop(ThreadLoop), [this] { Keeper.TimerFired(); });
  return Begin({[this](double seconds) { Timer->Arm(seconds); }, [this] { return Attempt(); }, [this] { DropCore(); }},
               std::move(events.Server), [this] { return pw_thread_loop_start(ThreadLoop) >= 0; }, started);
}

void TPipeWireConnection::Stop() {
  if (!ThreadLoop) return;
  // The stream made on the core goes first, in End; the loop's thread has ended then, and nothing
  // else touches the core or the timer.
  End([this] { pw_thread_loop_stop(ThreadLoop); });
  DropCore();
  delete Timer;
  Timer = nullptr;
  if (Context) pw_context_destroy(Context);
  Context = nullptr;
  pw_thread_loop_destroy(ThreadLoop);
  ThreadLoop = nullptr;
  Keeper.Closed();
}

bool TPipeWireConnection::Attempt() {
  static const auto coreEvents = PipeWireEvents<pw_core_events>(PW_VERSION_CORE_EVENTS, [](auto& events) {
    events.done = CoreDone;
    events.error = CoreError;
  });
  static const auto registryEvents =
      PipeWireEvents<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS, [](auto& events) {
        events.global = GlobalAdded;
        events.global_remove = GlobalRemoved;
      });
  pw_properties* properties = pw_properties_new(nullptr, nullptr);
  AddClientProperties(properties);
  CoreProxy = pw_context_connect(Context, properties, 0);
  if (!CoreProxy) {
    Keeper.Failed(Refused, false);
    return false;
  }
  pw_core_add_listener(CoreProxy, &CoreListener, &coreEvents, this);
  Registry = pw_core_get_registry(CoreProxy, PW_VERSION_REGISTRY, 0);
  if (Registry) pw_registry_add_listener(Registry, &RegistryListener, &registryEvents, this);
  // Answered once everything the registry had to say has been said.
  SyncSeq = pw_core_sync(CoreProxy, PW_ID_CORE, 0);
  return true;
}

void TPipeWireConnection::DropCore() {
  Nodes.Clear();
  if (!CoreProxy) return;
  spa_hook_remove(&CoreListener);
  if (Registry) {
    spa_hook_remove(&RegistryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(Registry));
    Registry = nullptr;
  }
  pw_core_disconnect(CoreProxy);
  CoreProxy = nullptr;
}

void TPipeWireConnection::CoreDone(void* self, std::uint32_t id, int seq) {
  auto* connection = static_cast<TPipeWireConnection*>(self);
  if (id != PW_ID_CORE || seq != connection->SyncSeq || connection->Keeper.Connected()) return;
  connection->Keeper.Answered();
}

// Only the core's own broken pipe ends the connection; a stream's errors are the stream's.
void TPipeWireConnection::CoreError(void* self, std::uint32_t id, int, int res, const char*) {
  auto* connection = static_cast<TPipeWireConnection*>(self);
  if (id != PW_ID_CORE || res != -EPIPE || !connection->CoreProxy || connection->Keeper.Waiting()) return;
  connection->Keeper.Failed(Terminated, false);
}

void TPipeWireConnection::GlobalAdded(void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                      const spa_dict* properties) {
  auto* connection = static_cast<TPipeWireConnection*>(self);
  connection->Nodes.Added(id, type, properties);
  connection->GraphChanged();
}

void TPipeWireConnection::GlobalRemoved(void* self, std::uint32_t id) {
  auto* connection = static_cast<TPipeWireConnection*>(self);
  connection->Nodes.Removed(id);
  connection->GraphChanged();
}

void TPipeWireConnection::GraphChanged() {
  if (Keeper.Connected() && OnGraphChange) OnGraphChange();
}
