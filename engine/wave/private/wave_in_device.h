#pragma once
// One open capture device of the wave audio service: a queue of client headers filled in order
// from the back end's stream. Between a header coming back and the next one being queued, what
// the microphone delivers waits in a backlog, so capture has no gap while the client keeps up.

#include <cstdint>

#include "byte_fifo.h"
#include "wave_device.h"

class TWaveInDevice final : public TWaveDevice, private TCaptureSink {
 public:
  TWaveInDevice(const TStreamFormat& format, TDeliver deliver);
  ~TWaveInDevice();

  // Connects to the back end and announces WIM_OPEN.
  MMRESULT Open(TSoundBackend& backend);
  MMRESULT AddBuffer(WAVEHDR* header, UINT headerSize);
  MMRESULT Start();
  MMRESULT Reset();
  // Refused with WAVERR_STILLPLAYING while a header is queued; from the device's own
  // notification thread, with MMSYSERR_HANDLEBUSY.
  MMRESULT Close();

  // The stream records and its microphone delivers now.
  bool Delivering();
  // Bytes the backlog lost because no header was queued for too long.
  std::uint64_t DroppedBytes();

 private:
  void Captured(const std::uint8_t* samples, std::size_t count) override;
  // Under DataLock: moves backlog into queued headers, returning each one that fills up.
  void FillQueuedHeaders();

  TStreamFormat Format;
  std::unique_ptr<TCaptureStream> Stream;
  // Under DataLock:
  TByteFifo Backlog;
  bool Started = false;
  std::uint64_t Dropped = 0;
};
