#pragma once
// A PipeWire capture stream from the default source, delivering 8-bit samples to the service,
// and saying once when the microphone has delivered nothing for a second while it records, and
// once when it delivers again; and when the source is a speaker's monitor. Each is held as a
// trouble while it lasts.

#include <memory>
#include <vector>

#include "pipewire_stream.h"

class TPipeWireCapture final : public TCaptureStream, private TPipeWireStream {
 public:
  explicit TPipeWireCapture(TCaptureSink& sink);
  ~TPipeWireCapture() override;

  MMRESULT Open(const TStreamFormat& format);
  void SetRunning(bool running) override;
  bool Delivering() const override;

 private:
  void Process() override;
  void StreamReady() override;
  void ServerGone() override;
  void PeerKnown(std::optional<std::uint32_t> peer) override;
  bool WantsActive() const override { return Running; }
  const char* Latency() const override;
  void Watch();

  TCaptureSink& Sink;
  // Under the loop's lock:
  bool Running = false;
  bool SilenceSaid = false;
  bool RecordingMonitor = false;
  double LastDelivery = 0;  // steady seconds
  std::unique_ptr<TPipeWireTimer> Watchdog;
  std::vector<std::uint8_t> Narrowed;
};
