#pragma once
// The program's 8-bit unsigned samples (128 is silence) and the 16-bit signed ones the sound
// server carries, whose zero is silence. Widening then narrowing gives the same byte back.

#include <cstdint>

inline std::int16_t WidenSample(std::uint8_t sample) {
  return static_cast<std::int16_t>((sample - 128) * 256);
}

inline std::uint8_t NarrowSample(std::int16_t sample) {
  return static_cast<std::uint8_t>((sample >> 8) + 128);
}
