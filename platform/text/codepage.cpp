/*
 * Converts between Windows-1251 and UTF-8 through Unicode code points. Bytes below 0x80 stand for
 * themselves, 0xC0-0xFF map by offset to U+0410-U+044F, and 0x80-0xBF go through kHighHalf in both
 * directions. NextUtf8 is the one UTF-8 decoder, and validation, Utf8ToCp1251 and the character
 * cut all go through it. The code page for boundary texts comes from FNK_CODEPAGE, upper-cased in
 * ASCII.
 */
#include "fnk/platform/codepage.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace fnk::platform {
namespace {

// Unicode code points of the Windows-1251 bytes 0x80-0xBF; 0xC0-0xFF are
// U+0410-U+044F. 0 marks the one unassigned byte (0x98).
constexpr std::array<std::uint16_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

std::uint32_t Cp1251ToCodePoint(unsigned char byte) {
  if (byte < 0x80) return byte;
  // Example: 0xC5 gives 0x0410 + 5 = U+0415.
  if (byte >= 0xC0) return 0x0410u + (byte - 0xC0u);
  // This gives 0 for the unassigned byte 0x98, which Cp1251ToUtf8 turns into "_".
  return kHighHalf[byte - 0x80u];
}

void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[pos]; returns its length, 0 when invalid.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, std::uint32_t& cp) {
  std::size_t length = 0;
  // The length of a failed sequence is dropped here, so callers only see 0.
  return NextUtf8(text, pos, cp, length) ? length : 0;
}

}  // namespace

bool NextUtf8(std::string_view text, std::size_t pos, std::uint32_t& cp, std::size_t& length) {
  // text[pos] is read without a bounds check, so pos must be below text.size().
  const auto b0 = static_cast<unsigned char>(text[pos]);
  length = 1;
  cp = b0;
  if (b0 < 0x80) return true;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0, C1, F5-FF and continuation bytes used as a lead all fall to the else branch with length 1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    // The narrowed second-byte ranges refuse overlong forms after E0 and F0, surrogates after ED,
    // and values past U+10FFFF after F4. For example, "\xED\xA0\x80" fails at its second byte with
    // length 1, giving three "?" in all.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // Running out of text, or meeting a bad byte, leaves length at the number of bytes accepted so
    // far: "\xE2\x82" at the end fails with length 2.
    if (pos + i >= text.size()) return false;
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return false;
    cp = (cp << 6) | (b & 0x3F);
    length = i + 1;
  }
  return true;
}

bool CodePointToCp1251(std::uint32_t cp, char& byte) {
  if (cp < 0x80) {
    byte = static_cast<char>(cp);
    return true;
  }
  if (cp >= 0x0410 && cp <= 0x044F) {
    byte = static_cast<char>(0xC0 + (cp - 0x0410));
    return true;
  }
  // A linear search of the 64 table entries; the zero slot of 0x98 never matches. U+20AC is found
  // at index 8 and gives byte 0x88.
  for (std::size_t i = 0; i < kHighHalf.size(); ++i) {
    if (kHighHalf[i] == cp && cp != 0) {
      byte = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

namespace {

// The upper-case value of FNK_CODEPAGE; false when it is not set.
bool CodePageSetting(std::string& upper) {
  const char* value = std::getenv("FNK_CODEPAGE");
  if (value == nullptr) return false;
  upper.clear();
  // Only ASCII letters are upper-cased, so the result does not depend on any locale.
  for (const char* p = value; *p != '\0'; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper += c;
  }
  return true;
}

bool IsCp1251Name(const std::string& upper) {
  return upper == "CP1251" || upper == "WINDOWS-1251" || upper == "1251";
}

}  // namespace

CodePage CodePageFromEnvironment() {
  std::string upper;
  // Unset, "UTF-8" and any unknown value all give UTF-8; UnknownCodePageName is what tells the
  // unknown case apart.
  return CodePageSetting(upper) && IsCp1251Name(upper) ? CodePage::Cp1251 : CodePage::Utf8;
}

std::string UnknownCodePageName() {
  std::string upper;
  if (!CodePageSetting(upper) || IsCp1251Name(upper) || upper == "UTF-8" || upper == "UTF8") return {};
  // The variable is read again here to return its original spelling; "utf8" in either ASCII case
  // counts as known.
  return std::getenv("FNK_CODEPAGE");
}



std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  // This is only a size hint, since one byte can need up to three UTF-8 bytes.
  out.reserve(text.size() * 2);
  for (char c : text) {
    const std::uint32_t cp = Cp1251ToCodePoint(static_cast<unsigned char>(c));
    // cp is 0 either for a real NUL, which is kept as NUL, or for the unassigned byte 0x98, which
    // is written as "_".
    AppendUtf8(cp == 0 && c != '\0' ? std::uint32_t{'_'} : cp, out);
  }
  return out;
}

bool Utf8ToCp1251(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(text, pos, cp);
    // Conversion stops at the first bad sequence or unmappable character; out then holds the bytes
    // converted before it.
    if (len == 0) return false;
    char byte = 0;
    if (!CodePointToCp1251(cp, byte)) return false;
    out += byte;
    pos += len;
  }
  return true;
}

// Walks the text one sequence at a time; empty text counts as valid.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string BoundaryToUtf8(std::string_view text, CodePage page) {
  return page == CodePage::Cp1251 ? Cp1251ToUtf8(text) : std::string(text);
}

bool Utf8ToBoundary(std::string_view text, CodePage page, std::string& out) {
  if (page == CodePage::Cp1251) return Utf8ToCp1251(text, out);
  out.assign(text);
  return true;
}

std::string_view CutCharacters(std::string_view text, std::size_t count, CodePage page) {
  // Windows-1251 has one byte per character.
  if (page == CodePage::Cp1251) return text.substr(0, count);
  std::size_t pos = 0;
  // Each step moves past one sequence: three two-byte sequences cut at count 2 end at pos 4.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    std::uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(text, pos, cp);
    pos += len == 0 ? 1 : len;  // a stray byte counts as one character
  }
  // The result is a view into text and is valid only as long as text is.
  return text.substr(0, pos);
}

std::string_view CutUtf8Bytes(std::string_view text, std::size_t bytes) {
  // A text that already fits is returned whole, which also keeps text[end] below in range.
  if (text.size() <= bytes) return text;
  // The byte just past the cut decides. With D0 90 D0 91 D0 92 and bytes 3, text[3] is a
  // continuation byte, so end moves back to 2.
  std::size_t end = bytes;
  // Step back over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace fnk::platform
