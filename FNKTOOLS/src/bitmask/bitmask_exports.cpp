// The bit-mask exports.
#include "fnktools.h"

#include "bitmask/bit_mask.hpp"
#include "core/result_buffer.hpp"

namespace fnk::tools {
namespace {

void Combine(unsigned char* a, const unsigned char* b, MaskOperation operation) {
  ResultLegacy().Set("");
  CombineMasks(a, b, operation);
}

}  // namespace
}  // namespace fnk::tools

using namespace fnk::tools;

extern "C" {

void URBBITSET(unsigned char* mask, int bit) { SetMaskBit(mask, bit); }
void URBBITRESET(unsigned char* mask, int bit) { ResetMaskBit(mask, bit); }
int URBBITTEST(unsigned char* mask, int bit) { return TestMaskBit(mask, bit); }
void URBAND(unsigned char* a, unsigned char* b) { Combine(a, b, MaskOperation::And); }
void URBOR(unsigned char* a, unsigned char* b) { Combine(a, b, MaskOperation::Or); }
void URBXOR(unsigned char* a, unsigned char* b) { Combine(a, b, MaskOperation::Xor); }
int URBCOMPARE(unsigned char* a, unsigned char* b) { return MasksShareBit(a, b); }

}  // extern "C"
