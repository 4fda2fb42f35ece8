/*
 * Hands the bytes of queued headers to the stream, which fetches them through Pull at its own
 * pace. Write queues a header and then kicks the stream, and FrontTaken remembers how far into the
 * front header the last Pull came.
 */
#include "wave_out_device.h"

#include <algorithm>

TWaveOutDevice::TWaveOutDevice(const TStreamFormat& format, TDeliver deliver)
    : TWaveDevice(std::move(deliver), WOM_DONE), Format(format) {}

TWaveOutDevice::~TWaveOutDevice() { Stream.reset(); }

MMRESULT TWaveOutDevice::Open(TSoundBackend& backend) {
  return OpenWith(WOM_OPEN, [&](MMRESULT& error) { return (Stream = backend.OpenPlayback(Format, *this, error)) != nullptr; });
}

MMRESULT TWaveOutDevice::Write(WAVEHDR* header, UINT headerSize) {
  // The kick runs after DataLock is released, as Pull needs that lock.
  return EnqueueWith(header, headerSize, [] {}, [this] { Stream->Kick(); });
}

// Works on a failed device too, so that a client can always get its headers back and close.
MMRESULT TWaveOutDevice::Reset() {
  std::lock_guard control(ControlLock);
  {
    std::lock_guard data(DataLock);
    ReturnAll();
    // Otherwise the next header written would start partway through.
    FrontTaken = 0;
  }
  // By now the queue is empty, so the flush cannot be followed by bytes from the returned headers.
  if (Stream) Stream->Flush();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutDevice::Close() {
  return CloseWith(WOM_CLOSE, [this] { Stream.reset(); });
}

std::uint64_t TWaveOutDevice::Underruns() {
  std::lock_guard control(ControlLock);
  return Stream ? Stream->Underruns() : 0;
}

std::uint64_t TWaveOutDevice::DroppedBytes() {
  std::lock_guard control(ControlLock);
  return Stream ? Stream->DroppedBytes() : 0;
}

double TWaveOutDevice::MarginSeconds() {
  std::lock_guard control(ControlLock);
  return Stream ? Stream->MarginSeconds() : 0;
}

bool TWaveOutDevice::AsksALargerQuantum() {
  std::lock_guard control(ControlLock);
  return Stream && Stream->AsksALargerQuantum();
}

std::size_t TWaveOutDevice::Pull(std::uint8_t* out, std::size_t capacity) {
  std::lock_guard data(DataLock);
  std::size_t moved = 0;
  while (moved < capacity && !Queue.empty()) {
    const WAVEHDR* header = Queue.front();
    // With headers of 300 and 400 bytes and room for 500, the passes copy 300 and 200: the first
    // header is returned and FrontTaken stays at 200.
    const std::size_t count = std::min(capacity - moved, header->dwBufferLength - FrontTaken);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(header->lpData) + FrontTaken, count, out + moved);
    moved += count;
    FrontTaken += count;
    if (FrontTaken == header->dwBufferLength) {
      FrontTaken = 0;
      ReturnFront();
    }
  }
  return moved;
}
