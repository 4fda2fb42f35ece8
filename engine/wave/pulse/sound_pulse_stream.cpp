#include "sound_pulse_stream.h"

TPulseStream::TPulseStream(std::function<void()> failed) : Failed(std::move(failed)) {}

TPulseStream::~TPulseStream() { Disconnect(); }

void TPulseStream::Disconnect() {
  if (!Stream) return;
  TPulseLock lock(Loop());
  pa_stream_set_state_callback(Stream, nullptr, nullptr);
  pa_stream_set_read_callback(Stream, nullptr, nullptr);
  pa_stream_set_write_callback(Stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(Stream, nullptr, nullptr);
  pa_stream_disconnect(Stream);
  pa_stream_unref(Stream);
  Stream = nullptr;
}

MMRESULT TPulseStream::Open(const TStreamFormat& format, const char* name, const char* threadName,
                            const std::function<void(pa_stream*)>& prepare, const TConnectStream& connect) {
  if (MMRESULT error = Connection.Connect(threadName)) return error;
  SampleFormat = pa_sample_spec{PA_SAMPLE_S16NE, format.SampleRate, static_cast<std::uint8_t>(format.Channels)};
  {
    TPulseLock lock(Loop());
    Connection.OnFailure([this] { Fail(); });
    pa_proplist* properties = TPulseConnection::StreamProperties();
    Stream = pa_stream_new_with_proplist(Connection.Context(), name, &SampleFormat, nullptr, properties);
    pa_proplist_free(properties);
    if (!Stream) return MMSYSERR_NOMEM;
    pa_stream_set_state_callback(Stream, StateChanged, this);
    prepare(Stream);
    if (connect(Stream) < 0) return MMSYSERR_NODRIVER;
  }
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  const bool settled = Connection.WaitUntil([&] {
    state = pa_stream_get_state(Stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  return settled && state == PA_STREAM_READY ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

bool TPulseStream::Usable() const {
  return !FailureReported && Stream && pa_stream_get_state(Stream) == PA_STREAM_READY;
}

void TPulseStream::StateChanged(pa_stream* stream, void* self) {
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) static_cast<TPulseStream*>(self)->Fail();
}

void TPulseStream::Fail() {
  if (FailureReported) return;
  FailureReported = true;
  Failed();
}
