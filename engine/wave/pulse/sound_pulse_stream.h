#pragma once
// What the PulseAudio capture and playback streams share: their connection, the stream object,
// connecting it with a bounded wait, and noticing once that it or the server has gone.

#include <pulse/pulseaudio.h>

#include <functional>

#include "sound_backend.h"
#include "sound_pulse_connection.h"

class TPulseStream {
 public:
  TPulseStream(const TPulseStream&) = delete;
  TPulseStream& operator=(const TPulseStream&) = delete;

 protected:
  // `failed` runs once, under the loop's lock, when the stream or its server goes away.
  explicit TPulseStream(std::function<void()> failed);
  ~TPulseStream();

  using TConnectStream = std::function<int(pa_stream*)>;
  // Connects (its loop's thread named `threadName`), creates the stream in 16-bit samples, lets
  // `prepare` install callbacks (under the lock), then connects it with `connect` and waits until
  // it is ready.
  MMRESULT Open(const TStreamFormat& format, const char* name, const char* threadName,
                const std::function<void(pa_stream*)>& prepare, const TConnectStream& connect);

  // Detaches every callback and drops the stream; the derived stream calls it first thing in its
  // destructor, so no callback can reach its members once they are gone.
  void Disconnect();
  // Under the loop's lock: the stream is connected and its server alive.
  bool Usable() const;
  pa_threaded_mainloop* Loop() const { return Connection.Loop(); }
  bool ServedByPipeWire() const { return Connection.ServedByPipeWire(); }

  pa_stream* Stream = nullptr;
  pa_sample_spec SampleFormat{};

 private:
  static void StateChanged(pa_stream* stream, void* self);
  void Fail();

  TPulseConnection Connection;  // first: outlives the stream
  std::function<void()> Failed;
  bool FailureReported = false;
};
