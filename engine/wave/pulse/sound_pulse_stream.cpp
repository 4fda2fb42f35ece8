/*
 * Makes a PulseAudio stream each time its server answers and ties it to the derived class. Open
 * gives the connection three handlers: make the stream, drop it, and pass on that no server can be
 * had. From there the stream's state drives it: ready starts the derived class's work, and a
 * failure of the stream alone asks for a new one.
 */
#include "sound_pulse_stream.h"

TPulseStream::~TPulseStream() { Disconnect(); }

void TPulseStream::Disconnect() { Connection.Stop(); }

MMRESULT TPulseStream::Open(const TStreamFormat& format, const char* name, const char* threadName,
                            TWithoutServer withoutServer) {
  // Set before Start, since MakeStream reads both once the server answers. Only the pointer `name`
  // is kept, so its text must outlive the last stream made here.
  Name = name;
  SampleFormat = pa_sample_spec{PA_SAMPLE_S16NE, format.SampleRate, static_cast<std::uint8_t>(format.Channels)};
  bool started = false;
  const bool reached = Connection.Start(threadName, {[this] { MakeStream(); }, [this] { DropStream(); }, [this] { ServerGone(); }}, started);
  // Without a loop nothing could try again, so this fails even under TWithoutServer::Wait.
  if (!started) return MMSYSERR_ERROR;
  if (!reached && withoutServer == TWithoutServer::Fail) return MMSYSERR_NODRIVER;
  return MMSYSERR_NOERROR;
}

void TPulseStream::MakeStream() {
  DropStream();
  pa_proplist* properties = TPulseConnection::StreamProperties();
  Stream = pa_stream_new_with_proplist(Connection.Context(), Name, &SampleFormat, nullptr, properties);
  pa_proplist_free(properties);
  if (!Stream) return;  // the attempt is given up in time, and made again
  pa_stream_set_state_callback(Stream, StateChanged, this);
  Prepare(Stream);
  if (ConnectStream(Stream) < 0) DropStream();
}

void TPulseStream::DropStream() {
  if (!Stream) return;
  // The callbacks go first: disconnecting changes the state, and StateChanged would take that for
  // a failed stream and ask for another.
  pa_stream_set_state_callback(Stream, nullptr, nullptr);
  pa_stream_set_read_callback(Stream, nullptr, nullptr);
  pa_stream_set_moved_callback(Stream, nullptr, nullptr);
  pa_stream_set_write_callback(Stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(Stream, nullptr, nullptr);
  pa_stream_set_latency_update_callback(Stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(Stream))) pa_stream_disconnect(Stream);
  pa_stream_unref(Stream);
  Stream = nullptr;
}

void TPulseStream::StateChanged(pa_stream* stream, void* self) {
  auto* owner = static_cast<TPulseStream*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) {
    owner->Connection.Established();
    owner->StreamReady();
  } else if (!PA_STREAM_IS_GOOD(state) && PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(stream)))) {
    // Only the stream ended, its device gone: the server moves nothing here, so make it again.
    // When the whole connection fails, the connection itself says so.
    owner->Connection.RetryStream();
  }
}
