/*
 * Encodes pixels as a PNG file: the rows are gathered and compressed in memory, then the signature
 * and the header, data and end chunks are written in the order the format requires. PutChunk
 * frames each chunk.
 */
#include "png_file.h"

#include <zlib.h>

#include <fstream>

namespace {
// Highest byte first, as PNG stores its numbers: 32 becomes 00 00 00 20.
void PutBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void PutChunk(std::ofstream& file, const char* type, const std::string& data) {
  // The checksum covers the type and the data but not the length, so these two are joined first.
  // The type must have four characters.
  std::string chunk(type, 4);
  chunk += data;
  std::string length;
  PutBigEndian(length, static_cast<std::uint32_t>(data.size()));
  std::string crc;
  PutBigEndian(crc, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()),
                                                     static_cast<uInt>(chunk.size()))));
  file << length << chunk << crc;
}
}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with this byte, so 32 pixels take 1 + 32 * 3 = 97 bytes.
    raw += '\0';  // no filter
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = pixels[static_cast<std::size_t>(y) * width + x];
      raw += {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  // compress takes the buffer's capacity in packedSize and leaves the packed length there; the
  // unused tail is cut off.
  packed.resize(packedSize);
  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(width));
  PutBigEndian(header, static_cast<std::uint32_t>(height));
  header += {8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter, no interlace
  std::ofstream file(path, std::ios::binary);
  file << "\x89PNG\r\n\x1a\n";
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", packed);
  PutChunk(file, "IEND", "");
  return static_cast<bool>(file);
}

