#pragma once
// CRC-32 (zlib's) of a buffer of any size.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace transport {

inline std::uint32_t CrcOf(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  constexpr std::size_t Chunk = 1u << 30;
  while (size > 0) {
    const std::size_t n = std::min(size, Chunk);
    crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
    data += n;
    size -= n;
  }
  return crc;
}

}  // namespace transport
