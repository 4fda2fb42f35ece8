#pragma once
// Colours, points and rectangles of the form library.

#include <cstddef>
#include <cstdint>

// A colour as 0x00BBGGRR.
using TColor = std::uint32_t;

constexpr TColor RGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return TColor{red} | TColor{green} << 8 | TColor{blue} << 16;
}
constexpr std::uint8_t RedOf(TColor color) { return color & 0xFF; }
constexpr std::uint8_t GreenOf(TColor color) { return (color >> 8) & 0xFF; }
constexpr std::uint8_t BlueOf(TColor color) { return (color >> 16) & 0xFF; }

inline constexpr TColor clBlack = RGB(0, 0, 0);
inline constexpr TColor clLime = RGB(0, 255, 0);
inline constexpr TColor clBtnFace = RGB(240, 240, 240);
inline constexpr TColor clWindowText = RGB(0, 0, 0);

// Always the desktop's sans-serif face.
struct TFont {
  int Height = -11;  // negative: character height in pixels, as at 96 pixels per inch
  TColor Color = clWindowText;
};

// The bytes of an image file, held elsewhere for as long as it is used.
struct TImageFile {
  const unsigned char* Data;
  std::size_t Size;
};

// Two 32-bit signed coordinates, X then Y, Y growing downwards.
struct TPoint {
  std::int32_t x;
  std::int32_t y;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Left and top inside, right and bottom just outside; empty when right <= left or bottom <= top.
struct TRect {
  std::int32_t Left;
  std::int32_t Top;
  std::int32_t Right;
  std::int32_t Bottom;
  std::int32_t Width() const { return Right - Left; }
  std::int32_t Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};
