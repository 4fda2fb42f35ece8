#pragma once
// One open playback device of the wave audio service: a queue of client headers that the back
// end's stream takes bytes from; a header is done once the sound system has all of its bytes.

#include <cstdint>

#include "wave_device.h"

class TWaveOutDevice final : public TWaveDevice, private TPlaybackSource {
 public:
  TWaveOutDevice(const TStreamFormat& format, TDeliver deliver);
  ~TWaveOutDevice();

  // Connects to the back end and announces WOM_OPEN.
  MMRESULT Open(TSoundBackend& backend);
  MMRESULT Write(WAVEHDR* header, UINT headerSize);
  MMRESULT Reset();
  // Refused with WAVERR_STILLPLAYING while a header is queued; from the device's own
  // notification thread, with MMSYSERR_HANDLEBUSY.
  MMRESULT Close();

  std::uint64_t Underruns();
  std::uint64_t DroppedBytes();
  double MarginSeconds();
  bool AsksALargerQuantum();

 private:
  std::size_t Pull(std::uint8_t* out, std::size_t capacity) override;

  TStreamFormat Format;
  std::unique_ptr<TPlaybackStream> Stream;
  std::size_t FrontTaken = 0;  // under DataLock: bytes of the front header already handed to the stream
};
