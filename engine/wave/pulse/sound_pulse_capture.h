#pragma once
// A PulseAudio record stream from the default source, delivering 8-bit samples to the service.

#include <vector>

#include "sound_pulse_stream.h"

class TPulseCapture final : public TCaptureStream, private TPulseStream {
 public:
  explicit TPulseCapture(TCaptureSink& sink);
  ~TPulseCapture() override;

  MMRESULT Open(const TStreamFormat& format);
  void SetRunning(bool running) override;

 private:
  static void Readable(pa_stream* stream, std::size_t bytes, void* self);
  void ReadAvailable();

  TCaptureSink& Sink;
  std::vector<std::uint8_t> Narrowed;  // loop thread only
};
