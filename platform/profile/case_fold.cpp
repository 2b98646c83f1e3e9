/*
 * Changes letter case from fixed ranges and a pair table, with no locale. Convert picks the path
 * by code page: Windows-1251 text goes byte by byte through Cp1251Case, and UTF-8 text through
 * Utf8Case, which decodes only two-byte sequences and maps their code points with UnicodeCase.
 * Each byte becomes one byte and each two-byte sequence two bytes, so a result is as long as its
 * input, which lets EqualIgnoringCase compare sizes first.
 */
#include "fnk/platform/case_fold.hpp"

#include <cstdint>

namespace fnk::platform {
namespace {

// Pairs of Windows-1251 capitals and their small letters outside 0xC0-0xFF.
constexpr unsigned char kCp1251Pairs[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F},
    {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3},
    {0xBD, 0xBE},
};

// Bytes 0xC0-0xDF are capitals whose small letters sit 32 higher, so 0xC0 folds to 0xE0 and 0xFF
// raises to 0xDF; other letters come from kCp1251Pairs, and a byte found nowhere is returned
// unchanged.
unsigned char Cp1251Case(unsigned char c, bool upper) {
  if (!upper && c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (upper && c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (!upper && c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 32);
  if (upper && c >= 0xE0) return static_cast<unsigned char>(c - 32);
  for (const auto& pair : kCp1251Pairs) {
    if (!upper && c == pair[0]) return pair[1];
    if (upper && c == pair[1]) return pair[0];
  }
  return c;
}

// Each range shifts by a fixed offset: U+0410 folds to U+0430 (+32) and U+0401 to U+0451 (+80);
// from U+0490 to U+04BF a capital sits at an even point with its small letter one above, so U+0490
// folds to U+0491.
std::uint32_t UnicodeCase(std::uint32_t cp, bool upper) {
  if (!upper) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp >= 0x0410 && cp <= 0x042F) return cp + 32;
    if (cp >= 0x0400 && cp <= 0x040F) return cp + 80;
    if (cp >= 0x0490 && cp <= 0x04BF && cp % 2 == 0) return cp + 1;
  } else {
    if (cp >= 'a' && cp <= 'z') return cp - 32;
    if (cp >= 0x0430 && cp <= 0x044F) return cp - 32;
    if (cp >= 0x0450 && cp <= 0x045F) return cp - 80;
    if (cp >= 0x0490 && cp <= 0x04BF && cp % 2 == 1) return cp - 1;
  }
  return cp;
}

// Two-byte UTF-8 sequences hold every Cyrillic letter: only they change.
std::string Utf8Case(std::string_view text, bool upper) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(out[i]);
    if (b0 < 0x80) {
      out[i] = static_cast<char>(UnicodeCase(b0, upper));
      continue;
    }
    if ((b0 & 0xE0) != 0xC0 || i + 1 >= out.size()) continue;
    const auto b1 = static_cast<unsigned char>(out[i + 1]);
    if ((b1 & 0xC0) != 0x80) continue;
    // The mapped point is written back into the same two bytes: D0 90 decodes to (0x10 << 6) |
    // 0x10 = U+0410, folds to U+0430 and is written as D0 B0.
    const std::uint32_t cp = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
    const std::uint32_t mapped = UnicodeCase(cp, upper);
    out[i] = static_cast<char>(0xC0 | (mapped >> 6));
    out[i + 1] = static_cast<char>(0x80 | (mapped & 0x3F));
    ++i;
  }
  return out;
}

std::string Convert(std::string_view text, CodePage page, bool upper) {
  if (page == CodePage::Utf8) return Utf8Case(text, upper);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(Cp1251Case(static_cast<unsigned char>(c), upper));
  return out;
}

}  // namespace

std::string FoldCase(std::string_view text, CodePage page) { return Convert(text, page, false); }

std::string UpperCase(std::string_view text, CodePage page) { return Convert(text, page, true); }

bool EqualIgnoringCase(std::string_view a, std::string_view b, CodePage page) {
  return a.size() == b.size() && FoldCase(a, page) == FoldCase(b, page);
}

}  // namespace fnk::platform
