#include "sound_pulse_connection.h"

#include <cstring>

#include "wave_audio_client.h"

namespace {
// Properties the server shows with the client and its streams; empty ones are left unset. No
// role: the servers remember a stream's device and volume by its role when it has one, and
// would share them with every other program of that role.
pa_proplist* ClientProperties(const TWaveClient& client) {
  pa_proplist* properties = pa_proplist_new();
  const auto set = [&](const char* key, const std::string& value) {
    if (!value.empty()) pa_proplist_sets(properties, key, value.c_str());
  };
  set(PA_PROP_APPLICATION_NAME, client.Name);
  set(PA_PROP_APPLICATION_ID, client.Id);
  set(PA_PROP_APPLICATION_ICON_NAME, client.IconName);
  return properties;
}
}  // namespace

pa_proplist* TPulseConnection::StreamProperties() { return ClientProperties(WaveAudioClient()); }

bool TPulseConnection::Start(const char* threadName, TEvents events, bool& started) {
  started = false;
  MainLoop = pa_threaded_mainloop_new();
  if (!MainLoop) return false;
  pa_threaded_mainloop_set_name(MainLoop, threadName);
  pa_mainloop_api* api = Api();
  Timer = api->time_new(api, nullptr, TimerFired, this);
  return Begin({[this](double seconds) { RestartTimer(Api(), Timer, seconds); }, [this] { return Attempt(); },
                [this] { DropContext(); }},
               std::move(events), [this] { return pa_threaded_mainloop_start(MainLoop) >= 0; }, started);
}

void TPulseConnection::Stop() {
  if (!MainLoop) return;
  // The stream made on the context goes first, in End; the loop's thread has ended then, and
  // nothing else touches the context or the timer.
  End([this] { pa_threaded_mainloop_stop(MainLoop); });
  DropContext();
  if (Timer) Api()->time_free(Timer);
  Timer = nullptr;
  pa_threaded_mainloop_free(MainLoop);
  MainLoop = nullptr;
  Keeper.Closed();
}

bool TPulseConnection::Attempt() {
  const TWaveClient& client = WaveAudioClient();
  pa_proplist* properties = ClientProperties(client);
  // No shared memory: libpulse 16 can spin for ever, holding the loop's lock, when a server dies
  // while the shared ring is being set up. PipeWire's server has no such ring anyway.
  pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
  Ctx = pa_context_new_with_proplist(Api(), client.Name.c_str(), properties);
  pa_proplist_free(properties);
  if (!Ctx) {
    Failed(PA_ERR_INTERNAL);
    return false;
  }
  pa_context_set_state_callback(Ctx, ContextStateChanged, this);
  // No autospawn: a missing server is waited for, not started by us.
  // A failure at once may have been reported by the state's callback already.
  if (pa_context_connect(Ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && !Keeper.Waiting())
    Failed(pa_context_errno(Ctx));
  return true;
}

void TPulseConnection::DropContext() {
  if (!Ctx) return;
  pa_context_set_state_callback(Ctx, nullptr, nullptr);
  pa_context_disconnect(Ctx);
  pa_context_unref(Ctx);
  Ctx = nullptr;
}

void TPulseConnection::Failed(int error) { Keeper.Failed(pa_strerror(error), error == PA_ERR_TIMEOUT); }

void RestartTimer(pa_mainloop_api* api, pa_time_event* timer, double seconds) {
  if (seconds < 0) {
    api->time_restart(timer, nullptr);
    return;
  }
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC));
  api->time_restart(timer, &when);
}

void TPulseConnection::TimerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  static_cast<TPulseConnection*>(self)->Keeper.TimerFired();
}

void TPulseConnection::ContextStateChanged(pa_context* context, void* self) {
  auto* connection = static_cast<TPulseConnection*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    // What the server is decides the stream's buffering: ask first.
    LetRun(pa_context_get_server_info(context, ServerKnown, self));
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    connection->Failed(pa_context_errno(context));
  }
}

void TPulseConnection::ServerKnown(pa_context*, const pa_server_info* info, void* self) {
  auto* connection = static_cast<TPulseConnection*>(self);
  connection->PipeWire = info && info->server_name && std::strstr(info->server_name, "PipeWire");
  connection->Keeper.Answered();
}
