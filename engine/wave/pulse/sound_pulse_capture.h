#pragma once
// A PulseAudio record stream from the default source, delivering 8-bit samples to the service,
// and telling its user when the microphone falls silent or is a speaker's monitor (see
// capture_watch.h).

#include <vector>

#include "capture_watch.h"
#include "sound_pulse_stream.h"

class TPulseCapture final : public TCaptureStream, private TPulseStream {
 public:
  explicit TPulseCapture(TCaptureSink& sink);
  ~TPulseCapture() override;

  MMRESULT Open(const TStreamFormat& format);
  void SetRunning(bool running) override;
  bool Delivering() const override;

 private:
  void Prepare(pa_stream* stream) override;
  int ConnectStream(pa_stream* stream) override;
  void StreamReady() override;
  void ServerGone() override;
  static void Readable(pa_stream* stream, std::size_t bytes, void* self);
  static void Moved(pa_stream* stream, void* self);
  static void SourceKnown(pa_context* context, const pa_source_info* info, int last, void* self);
  static void Watch(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);
  void ReadAvailable(std::size_t readable);
  // Under the loop's lock: corks or uncorks the stream as the client asked.
  void Apply();
  void ArmWatch();
  // Under the loop's lock: looks up the source the stream records, for SourceKnown.
  void AskWhatSourceItIs();

  TCaptureSink& Sink;
  // Under the loop's lock:
  TCaptureWatch Watcher{this};
  pa_time_event* Watchdog = nullptr;  // freed with the loop
  std::vector<std::uint8_t> Narrowed;
};
