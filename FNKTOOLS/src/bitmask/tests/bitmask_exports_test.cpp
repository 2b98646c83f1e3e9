// The bit-mask exports on masks framed by guard bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "fnktools.h"

namespace {

// Sixteen guard bytes of 0xA5 sit on each side of the mask, so any write outside the 100 bytes
// shows up as a changed guard.
constexpr int kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

// A 100-byte mask with guard bytes on both sides.
struct GuardedMask {
  unsigned char bytes[kGuard + 100 + kGuard];
  explicit GuardedMask(unsigned char fill = 0) {
    std::memset(bytes, kGuardByte, sizeof bytes);
    std::memset(mask(), fill, 100);
  }
  unsigned char* mask() { return bytes + kGuard; }
  // Checks both guard runs in one loop; index kGuard + 100 + i is the i-th byte after the mask.
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i) {
      if (bytes[i] != kGuardByte || bytes[kGuard + 100 + i] != kGuardByte) return false;
    }
    return true;
  }
};

// Each case gives a fill, a bit number, the only byte that may change and that byte's new value.
// For example, set 9 makes byte 1 read 0x01, and reset 800 on 0xFF leaves 0x7F in byte 99.
TEST(BitMask, SetResetAndTestByNumber) {
  struct Case {
    const char* what;
    void (*op)(unsigned char*, int);
    unsigned char fill;
    int bit;
    int byte;
    unsigned char expected;
  } cases[] = {
      {"set 1", URBBITSET, 0x00, 1, 0, 0x01},     {"set 8", URBBITSET, 0x00, 8, 0, 0x80},
      {"set 9", URBBITSET, 0x00, 9, 1, 0x01},     {"set 800", URBBITSET, 0x00, 800, 99, 0x80},
      {"reset 8", URBBITRESET, 0xFF, 8, 0, 0x7F}, {"reset 800", URBBITRESET, 0xFF, 800, 99, 0x7F},
  };
  for (const Case& c : cases) {
    GuardedMask m(c.fill);
    c.op(m.mask(), c.bit);
    for (int i = 0; i < 100; ++i) {
      // Every byte other than the expected one must still hold the fill.
      EXPECT_EQ(m.mask()[i], i == c.byte ? c.expected : c.fill) << c.what << " byte " << i;
    }
    EXPECT_TRUE(m.GuardsIntact()) << c.what;
  }
}

TEST(BitMask, TestReadsOneBit) {
  GuardedMask m;
  m.mask()[0] = 0x80;
  m.mask()[99] = 0x80;
  EXPECT_EQ(URBBITTEST(m.mask(), 8), 1);
  EXPECT_EQ(URBBITTEST(m.mask(), 7), 0);
  EXPECT_EQ(URBBITTEST(m.mask(), 800), 1);
  EXPECT_EQ(URBBITTEST(m.mask(), 799), 0);
}

TEST(BitMask, NumbersOutsideTheMaskTouchNothing) {
  // Zero, negative numbers, 801 and 808 just past the end, and the int extremes must leave the
  // mask unchanged and test 0.
  for (int bit : {0, -1, 801, INT_MIN, INT_MAX, -8, 808}) {
    for (unsigned char fill : {0x00, 0xFF}) {
      GuardedMask m(fill);
      URBBITSET(m.mask(), bit);
      URBBITRESET(m.mask(), bit);
      EXPECT_EQ(URBBITTEST(m.mask(), bit), 0) << bit;
      for (int i = 0; i < 100; ++i) ASSERT_EQ(m.mask()[i], fill) << bit;
      EXPECT_TRUE(m.GuardsIntact()) << bit;
    }
  }
}

TEST(BitMask, CombineEveryByteAndLeaveBUnchanged) {
  struct Case {
    const char* what;
    void (*op)(unsigned char*, unsigned char*);
    unsigned char expected;
  } cases[] = {{"and", URBAND, 0x30}, {"or", URBOR, 0xFC}, {"xor", URBXOR, 0xCC}};
  for (const Case& c : cases) {
    // With 0xF0 and 0x3C in every byte, AND gives 0x30, OR gives 0xFC and XOR gives 0xCC.
    GuardedMask a(0xF0), b(0x3C);
    c.op(a.mask(), b.mask());
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(a.mask()[i], c.expected) << c.what << " byte " << i;
      ASSERT_EQ(b.mask()[i], 0x3C) << c.what << " byte " << i;
    }
    EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact()) << c.what;
  }
}

TEST(BitMask, CompareFindsACommonBit) {
  GuardedMask a(0x0F), b(0xF0);
  EXPECT_EQ(URBCOMPARE(a.mask(), b.mask()), 0);
  // The masks 0x0F and 0xF0 share no bit until a gains 0x10 in byte 99, which is bit 797.
  a.mask()[99] |= 0x10;
  EXPECT_EQ(URBCOMPARE(a.mask(), b.mask()), 1);
  GuardedMask zero;
  EXPECT_EQ(URBCOMPARE(zero.mask(), zero.mask()), 0);
  // The compare must leave a's bytes unchanged.
  EXPECT_EQ(a.mask()[0], 0x0F);
  EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact());
}

TEST(BitMask, CombiningEmptiesTheLegacyResultText) {
  for (auto op : {URBAND, URBOR, URBXOR}) {
    // The node call fills the legacy buffer with a nonempty text. The same pointer must read ""
    // after the combine, because both use that buffer.
    const char* legacy = GetADUsersListForNode("OU=Nowhere");
    ASSERT_NE(std::string(legacy), "");
    GuardedMask a, b;
    op(a.mask(), b.mask());
    EXPECT_EQ(std::string(legacy), "");
  }
}

}  // namespace
