// The bit-mask exports.
#include "fnktools.h"

#include "bitmask/bit_mask.hpp"
#include "core/export_guard.hpp"
#include "core/result_buffer.hpp"

namespace fnk::tools {
namespace {

// Empties the legacy result buffer before combining. A text that a legacy export returned earlier
// therefore reads "" afterwards, even though the combine itself touches only the masks.
void Combine(unsigned char* a, const unsigned char* b, MaskOperation operation) {
  ResultLegacy().Set("");
  CombineMasks(a, b, operation);
}

}  // namespace
}  // namespace fnk::tools

using namespace fnk::tools;

extern "C" {

void URBBITSET(unsigned char* mask, int bit) {
  // Runs under the library lock; the fallback does nothing, so any exception is swallowed here.
  GuardedExport([&] { SetMaskBit(mask, bit); }, [] {});
}
void URBBITRESET(unsigned char* mask, int bit) {
  GuardedExport([&] { ResetMaskBit(mask, bit); }, [] {});
}
int URBBITTEST(unsigned char* mask, int bit) {
  // An exception answers 0, the same answer as an unset or out-of-range bit.
  return GuardedExport([&] { return TestMaskBit(mask, bit); }, [] { return 0; });
}
void URBAND(unsigned char* a, unsigned char* b) {
  GuardedExport([&] { Combine(a, b, MaskOperation::And); }, [] {});
}
void URBOR(unsigned char* a, unsigned char* b) {
  GuardedExport([&] { Combine(a, b, MaskOperation::Or); }, [] {});
}
void URBXOR(unsigned char* a, unsigned char* b) {
  GuardedExport([&] { Combine(a, b, MaskOperation::Xor); }, [] {});
}
int URBCOMPARE(unsigned char* a, unsigned char* b) {
  // An exception answers 0, the same answer as masks with no shared bit.
  return GuardedExport([&] { return MasksShareBit(a, b); }, [] { return 0; });
}

}  // extern "C"
