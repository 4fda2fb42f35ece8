#pragma once
// What the PulseAudio capture and playback streams share: their connection, and the stream that
// is made on it each time the server answers, dropped when it goes away, and made again when it
// comes back. Opening waits on nothing: the stream becomes ready in the background.

#include <pulse/pulseaudio.h>

#include "sound_backend.h"
#include "sound_pulse_connection.h"
#include "steady_seconds.h"

class TPulseStream {
 protected:
  TPulseStream() = default;
  ~TPulseStream();

  // Starts connecting, the loop's thread named `threadName`, and returns at once. When no server
  // can be reached at all, fails with MMSYSERR_NODRIVER or goes on trying, as `withoutServer` says.
  MMRESULT Open(const TStreamFormat& format, const char* name, const char* threadName, TWithoutServer withoutServer);

  // Each runs on the loop's thread, under its lock. Installs the stream's own callbacks:
  virtual void Prepare(pa_stream* stream) = 0;
  // Connects it for recording or playback, returning what pa_stream_connect_* returned:
  virtual int ConnectStream(pa_stream* stream) = 0;
  // The stream is ready, the first time or again after the server came back:
  virtual void StreamReady() {}
  // No server can be had now, since the stream was lost or an attempt failed:
  virtual void ServerGone() {}

  // Ends the loop and drops the stream; the derived stream calls it first thing in its
  // destructor, so no callback can reach its members once they are gone.
  void Disconnect();
  // Under the loop's lock: the stream is connected and its server alive.
  bool Usable() const { return Stream && pa_stream_get_state(Stream) == PA_STREAM_READY; }
  // Under the loop's lock: no server can be had now (see TPulseConnection::Offline).
  bool Offline() const { return Connection.Offline(); }
  pa_threaded_mainloop* Loop() const { return Connection.Loop(); }
  pa_mainloop_api* Api() const { return Connection.Api(); }
  bool ServedByPipeWire() const { return Connection.ServedByPipeWire(); }

  pa_stream* Stream = nullptr;  // under the loop's lock
  pa_sample_spec SampleFormat{};

 private:
  static void StateChanged(pa_stream* stream, void* self);
  void MakeStream();
  void DropStream();

  TPulseConnection Connection;
  const char* Name = "";
};
