#include "sound_pulse_connection.h"

#include <cstring>
#include <thread>

#include "wave_audio_client.h"

namespace {
// Properties the server shows with the client and its streams; empty ones are left unset.
pa_proplist* ClientProperties(const TWaveClient& client) {
  pa_proplist* properties = pa_proplist_new();
  const auto set = [&](const char* key, const std::string& value) {
    if (!value.empty()) pa_proplist_sets(properties, key, value.c_str());
  };
  set(PA_PROP_APPLICATION_NAME, client.Name);
  set(PA_PROP_APPLICATION_ID, client.Id);
  set(PA_PROP_APPLICATION_ICON_NAME, client.IconName);
  set(PA_PROP_MEDIA_ROLE, client.Role);
  return properties;
}
}  // namespace

pa_proplist* TPulseConnection::StreamProperties() { return ClientProperties(WaveAudioClient()); }

TPulseConnection::~TPulseConnection() {
  if (!MainLoop) return;
  pa_threaded_mainloop_stop(MainLoop);
  if (Ctx) {
    pa_context_set_state_callback(Ctx, nullptr, nullptr);
    pa_context_disconnect(Ctx);
    pa_context_unref(Ctx);
  }
  pa_threaded_mainloop_free(MainLoop);
}

MMRESULT TPulseConnection::Connect(const char* threadName) {
  Deadline = std::chrono::steady_clock::now() + ConnectTimeout;
  MainLoop = pa_threaded_mainloop_new();
  if (!MainLoop) return MMSYSERR_NOMEM;
  pa_threaded_mainloop_set_name(MainLoop, threadName);
  const TWaveClient& client = WaveAudioClient();
  pa_proplist* properties = ClientProperties(client);
  Ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(MainLoop), client.Name.c_str(), properties);
  pa_proplist_free(properties);
  if (!Ctx) return MMSYSERR_NOMEM;
  pa_context_set_state_callback(Ctx, ContextStateChanged, this);
  // No autospawn: a missing server is an error for the caller, not a reason to start one.
  if (pa_context_connect(Ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return MMSYSERR_NODRIVER;
  if (pa_threaded_mainloop_start(MainLoop) < 0) return MMSYSERR_ERROR;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  const bool settled = WaitUntil([&] {
    state = pa_context_get_state(Ctx);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || state != PA_CONTEXT_READY) return MMSYSERR_NODRIVER;
  {
    TPulseLock lock(MainLoop);
    if (pa_operation* operation = pa_context_get_server_info(Ctx, ServerKnown, this)) pa_operation_unref(operation);
  }
  WaitUntil([this] { return ServerAnswered || !PA_CONTEXT_IS_GOOD(pa_context_get_state(Ctx)); });
  return MMSYSERR_NOERROR;
}

void TPulseConnection::ServerKnown(pa_context*, const pa_server_info* info, void* self) {
  auto* connection = static_cast<TPulseConnection*>(self);
  connection->PipeWire = info && info->server_name && std::strstr(info->server_name, "PipeWire");
  connection->ServerAnswered = true;
}

bool TPulseConnection::WaitUntil(const std::function<bool()>& settled) {
  for (;;) {
    {
      TPulseLock lock(MainLoop);
      if (settled()) return true;
    }
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TPulseConnection::ContextStateChanged(pa_context* context, void* self) {
  auto* connection = static_cast<TPulseConnection*>(self);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && connection->Failed) connection->Failed();
}
