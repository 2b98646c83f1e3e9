/*
 * Sets, resets and tests single bits of a caller's 100-byte mask, combines two masks byte by byte,
 * and tests two masks for a common bit. The single-bit operations check the pointer and the bit
 * number with InRange first, then map the number with ByteOf and ValueOf; a null pointer or an
 * out-of-range number changes nothing and tests 0. CombineMasks and MasksShareBit walk all
 * kMaskBytes bytes, so both masks must hold at least 100 bytes.
 */
#include "bitmask/bit_mask.hpp"

namespace fnk::tools {
namespace {

bool InRange(int bit) { return bit >= 1 && bit <= kMaskBits; }
std::size_t ByteOf(int bit) { return static_cast<std::size_t>(bit - 1) / 8; }
// Worked: bit 9 gives byte 1 and value 0x01, and bit 800 gives byte 99 and value 0x80. InRange
// must run first: bit 0 would turn into a huge index after the size_t cast.
unsigned char ValueOf(int bit) { return static_cast<unsigned char>(1u << ((bit - 1) % 8)); }

}  // namespace

void SetMaskBit(unsigned char* mask, int bit) {
  if (mask && InRange(bit)) mask[ByteOf(bit)] |= ValueOf(bit);
}

void ResetMaskBit(unsigned char* mask, int bit) {
  if (mask && InRange(bit)) mask[ByteOf(bit)] &= static_cast<unsigned char>(~ValueOf(bit));
}

int TestMaskBit(const unsigned char* mask, int bit) {
  if (!mask || !InRange(bit)) return 0;
  return (mask[ByteOf(bit)] & ValueOf(bit)) != 0 ? 1 : 0;
}

void CombineMasks(unsigned char* a, const unsigned char* b, MaskOperation operation) {
  if (!a || !b) return;
  for (std::size_t i = 0; i < kMaskBytes; ++i) {
    switch (operation) {
      case MaskOperation::And: a[i] &= b[i]; break;
      case MaskOperation::Or: a[i] |= b[i]; break;
      case MaskOperation::Xor: a[i] ^= b[i]; break;
    }
  }
}

int MasksShareBit(const unsigned char* a, const unsigned char* b) {
  if (!a || !b) return 0;
  for (std::size_t i = 0; i < kMaskBytes; ++i) {
    // Returns at the first byte with a common bit; two all-zero masks give 0.
    if ((a[i] & b[i]) != 0) return 1;
  }
  return 0;
}

}  // namespace fnk::tools
