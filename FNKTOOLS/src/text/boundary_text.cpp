/*
 * Converts between UTF-8 and the boundary code page through the platform layer, and falls back to
 * converting one UTF-8 sequence at a time when the whole text fails.
 */
#include "text/boundary_text.hpp"

namespace fnk::tools {
namespace {

std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string ToBoundary(std::string_view utf8, platform::CodePage page) {
  std::string out;
  if (platform::Utf8ToBoundary(utf8, page, out)) return out;
  out.clear();
  // In the fallback, each sequence is converted alone, so only an unconvertible character becomes
  // "?". A bad lead byte counts as one byte, and a truncated final sequence is clamped to the
  // bytes left.
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t length = SequenceLength(static_cast<unsigned char>(utf8[i]));
    if (i + length > utf8.size()) length = utf8.size() - i;
    std::string one;
    if (platform::Utf8ToBoundary(utf8.substr(i, length), page, one)) {
      out += one;
    } else {
      out += '?';
    }
    i += length;
  }
  return out;
}

std::string FromBoundary(std::string_view text, platform::CodePage page) {
  return platform::BoundaryToUtf8(text, page);
}

std::string FirstCharacters(std::string_view utf8, std::size_t count) {
  return std::string(platform::CutCharacters(utf8, count, platform::CodePage::Utf8));
}

}  // namespace fnk::tools
