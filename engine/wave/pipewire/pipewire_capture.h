#pragma once
// A PipeWire capture stream from the default source, delivering 8-bit samples to the service,
// and telling its user when the microphone falls silent or is a speaker's monitor (see
// capture_watch.h).

#include <memory>
#include <mutex>
#include <vector>

#include "capture_watch.h"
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
  bool WantsActive() const override { return Watcher.Running(); }
  const char* Latency() const override;
  void Watch();
  static void DeliversAgain(void* self, std::uint64_t count);

  TCaptureSink& Sink;
  // Under the loop's lock:
  TCaptureWatch Watcher{this};
  std::unique_ptr<TPipeWireTimer> Watchdog;
  std::mutex AgainLock;  // the data thread signals it, the destructor destroys it
  spa_source* AgainEvent = nullptr;  // the data thread's word that a silence said has ended
  std::vector<std::uint8_t> Narrowed;  // the data thread's
};
