#pragma once
// A bounded first-in first-out store of bytes that drops its oldest bytes when it overflows.
// Not synchronised: its owner guards it.

#include <cstdint>

#include "ring_buffer.h"

class TByteFifo {
 public:
  explicit TByteFifo(std::size_t capacity) : Ring(capacity) {}

  std::size_t Size() const { return Ring.Size(); }

  // Appends `count` bytes; returns how many of the oldest were dropped to make room.
  std::size_t Push(const std::uint8_t* bytes, std::size_t count) {
    std::size_t dropped = 0;
    if (count > Ring.Capacity()) {  // only the newest part can stay
      dropped = count - Ring.Capacity();
      bytes += dropped;
      count = Ring.Capacity();
    }
    if (count > Ring.Room()) dropped += Ring.Skip(count - Ring.Room());
    Ring.Put(bytes, count);
    return dropped;
  }

  // Moves up to `capacity` of the oldest bytes into `out`; returns how many.
  std::size_t Pop(std::uint8_t* out, std::size_t capacity) { return Ring.Take(out, capacity); }

  void Clear() { Ring.Clear(); }

 private:
  TRingBuffer<std::uint8_t> Ring;
};
