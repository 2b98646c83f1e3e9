#pragma once
// Operations on a caller's 100-byte mask of 800 bits. Bit n (1 to 800) is
// the value 1 << ((n - 1) % 8) of byte (n - 1) / 8; a number outside that
// range touches no byte.
#include <cstddef>

namespace fnk::tools {

constexpr std::size_t kMaskBytes = 100;
constexpr int kMaskBits = 800;

void SetMaskBit(unsigned char* mask, int bit);
void ResetMaskBit(unsigned char* mask, int bit);
// 1 when the bit is set; 0 otherwise and for a number outside 1 to 800.
int TestMaskBit(const unsigned char* mask, int bit);

enum class MaskOperation { And, Or, Xor };
// a[i] becomes a[i] op b[i] for every byte; b is not changed.
void CombineMasks(unsigned char* a, const unsigned char* b, MaskOperation operation);

// 1 when a and b have a set bit in common.
int MasksShareBit(const unsigned char* a, const unsigned char* b);

}  // namespace fnk::tools
