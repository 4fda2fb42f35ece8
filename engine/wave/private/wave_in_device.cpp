/*
 * Captured bytes pass through the backlog on their way to the client: Captured pushes them in and
 * FillQueuedHeaders moves them into the queued headers. AddBuffer and Start run the same fill, so
 * a new header first receives what was waiting. Before Start and after Reset, incoming samples are
 * ignored.
 */
#include "wave_in_device.h"

namespace {
// Well above the half second the client may take between a returned header and the next.
constexpr std::uint32_t BacklogSeconds = 1;
}

TWaveInDevice::TWaveInDevice(const TStreamFormat& format, TDeliver deliver)
    : TWaveDevice(std::move(deliver), WIM_DATA),
      Format(format),
      Backlog(std::size_t{format.SampleRate} * format.Channels * BacklogSeconds) {}

// Members are destroyed in reverse order, so without this the stream would outlive the backlog it
// delivers into.
TWaveInDevice::~TWaveInDevice() { Stream.reset(); }

MMRESULT TWaveInDevice::Open(TSoundBackend& backend) {
  return OpenWith(WIM_OPEN, [&](MMRESULT& error) { return (Stream = backend.OpenCapture(Format, *this, error)) != nullptr; });
}

MMRESULT TWaveInDevice::AddBuffer(WAVEHDR* header, UINT headerSize) {
  return EnqueueWith(
      header, headerSize,
      [&] {
        // Must precede the fill, which uses this count as its write offset.
        header->dwBytesRecorded = 0;
        if (Started) FillQueuedHeaders();
      },
      [] {});
}

MMRESULT TWaveInDevice::Start() {
  std::lock_guard control(ControlLock);
  {
    std::lock_guard data(DataLock);
    if (Closing) return MMSYSERR_NODRIVER;
    Started = true;
    FillQueuedHeaders();
  }
  // Outside DataLock, which the back end's thread takes while holding its own lock; the opposite
  // order could deadlock.
  Stream->SetRunning(true);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInDevice::Reset() {
  std::lock_guard control(ControlLock);
  if (Stream) Stream->SetRunning(false);
  std::lock_guard data(DataLock);
  Started = false;
  Backlog.Clear();
  ReturnAll();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInDevice::Close() {
  return CloseWith(WIM_CLOSE, [this] { Stream.reset(); });
}

bool TWaveInDevice::Delivering() {
  std::lock_guard control(ControlLock);
  return Stream && Stream->Delivering();
}

std::uint64_t TWaveInDevice::DroppedBytes() {
  std::lock_guard data(DataLock);
  return Dropped;
}

void TWaveInDevice::Captured(const std::uint8_t* samples, std::size_t count) {
  std::lock_guard data(DataLock);
  if (!Started) return;
  Dropped += Backlog.Push(samples, count);
  FillQueuedHeaders();
}

void TWaveInDevice::FillQueuedHeaders() {
  while (!Queue.empty() && Backlog.Size() > 0) {
    WAVEHDR* header = Queue.front();
    auto* free = reinterpret_cast<std::uint8_t*>(header->lpData) + header->dwBytesRecorded;
    // With 300 of 400 bytes recorded and 250 waiting, this takes 100, the header goes back, and
    // 150 bytes remain for the next one.
    header->dwBytesRecorded += static_cast<DWORD>(Backlog.Pop(free, header->dwBufferLength - header->dwBytesRecorded));
    if (header->dwBytesRecorded == header->dwBufferLength) ReturnFront();
  }
}
