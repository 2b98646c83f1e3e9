/*
 * Turns header texts into forms a mail header can carry: base64 encoded words for non-ASCII text,
 * bare atoms or quoted strings for display names, quoted or percent-encoded parameters, and
 * folding of overlong lines. EncodeWords cuts the text with ChunkLength so that each word stays
 * within 75 characters. FoldLongLines splits a field at its own CR LF and gives each overlong line
 * to FoldLine, which reports whether every piece came within kMaxHeaderLine.
 */
#include "header_encoder.hpp"

#include <algorithm>
#include <cstring>

#include "base64.hpp"

namespace fnk::sa {
namespace {

constexpr std::size_t kFoldWidth = 78;

// Only the exact lowercase "utf-8" makes ChunkLength keep UTF-8 sequences whole.
bool IsUtf8Charset(std::string_view charset) { return charset == "utf-8"; }

bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

// Letters, digits, blanks and what RFC 5322 lets an atom hold.
bool IsPhraseAtom(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
  });
}

// Bytes from `pos` that fit into `budget` encoded characters without splitting a UTF-8 sequence.
std::size_t ChunkLength(std::string_view text, std::size_t pos, std::size_t budget, bool utf8) {
  // Base64 turns 3 bytes into 4 characters, so whole quanta are taken: for "utf-8" the prefix
  // "=?utf-8?B?" is 10, the overhead 12, the budget 63, so 15 quanta give 45 bytes and 60
  // characters, a 72-character word.
  std::size_t max_bytes = budget / 4 * 3;
  // A budget under 4 would give zero bytes and EncodeWords would never advance, so at least one
  // byte is taken.
  if (max_bytes == 0) max_bytes = 1;
  std::size_t n = std::min(max_bytes, text.size() - pos);
  // The chunk is stepped back over continuation bytes (10xxxxxx) until the byte after it starts a
  // sequence; this is only needed when more text follows.
  if (utf8 && pos + n < text.size()) {
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(text[pos + cut]) & 0xC0) == 0x80) --cut;
    // If every byte back to `pos` is a continuation byte, the full length is kept rather than an
    // empty chunk.
    if (cut > 0) n = cut;
  }
  return n;
}

bool IsFoldBlank(char c) { return c == ' ' || c == '\t'; }

// One physical line folded before blanks; false when a piece stays too long.
bool FoldLine(std::string_view line, std::string& out) {
  bool fits = true;
  while (line.size() > kFoldWidth) {
    // The last blank that keeps the piece within the width, else the first after it.
    std::size_t at = std::string_view::npos;
    // The fold goes before a blank that follows a non-blank, so the blank begins the continuation
    // line and a run of blanks stays whole; i never reaches 0, so each piece is at least one byte
    // and the loop advances.
    for (std::size_t i = kFoldWidth; i > 0; --i) {
      if (IsFoldBlank(line[i]) && !IsFoldBlank(line[i - 1])) {
        at = i;
        break;
      }
    }
    if (at == std::string_view::npos) {
      // With no such blank within the width, the first one further on is used, giving a piece
      // longer than 78.
      for (std::size_t i = kFoldWidth + 1; i < line.size(); ++i) {
        if (IsFoldBlank(line[i]) && !IsFoldBlank(line[i - 1])) {
          at = i;
          break;
        }
      }
    }
    // No blank at all: the rest stays on one line.
    if (at == std::string_view::npos) break;
    // A piece over kMaxHeaderLine is still written; only the result turns false.
    if (at > kMaxHeaderLine) fits = false;
    out.append(line.substr(0, at));
    out += "\r\n";
    line.remove_prefix(at);
  }
  if (line.size() > kMaxHeaderLine) fits = false;
  out.append(line);
  return fits;
}

}  // namespace

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string EncodeWords(std::string_view text, std::string_view charset) {
  const std::string prefix = "=?" + std::string(charset) + "?B?";
  const std::size_t overhead = prefix.size() + 2;
  // For a charset name too long to leave room, one base64 quantum (4 characters) per word is used
  // and the word is longer than 75.
  const std::size_t budget = overhead < 75 ? 75 - overhead : 4;
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = ChunkLength(text, pos, budget, IsUtf8Charset(charset));
    // Every word after the first goes on a continuation line (CR LF and a blank).
    if (!out.empty()) out += "\r\n ";
    out += prefix + Base64(text.substr(pos, n)) + "?=";
    pos += n;
  }
  return out;
}

std::string EncodeHeaderText(std::string_view text, std::string_view charset) {
  // Only bytes of 0x80 and above count as non-ASCII; control characters pass unencoded here.
  if (IsAscii(text)) return std::string(text);
  return EncodeWords(text, charset);
}

std::string EncodeDisplayName(std::string_view name, std::string_view charset) {
  if (!IsPrintableAscii(name)) return EncodeWords(name, charset);
  if (IsPhraseAtom(name)) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string EncodeParameter(std::string_view name, std::string_view value, std::string_view charset) {
  std::string out(name);
  if (IsPrintableAscii(value)) {
    out += "=\"";
    for (char c : value) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
  // RFC 2231 form: charset, an empty language between the two quotes, then the value with each
  // byte outside the plain set as "%" and two uppercase hex digits, e.g. a blank as "%20" and byte
  // 0xD0 as "%D0".
  static const char kHex[] = "0123456789ABCDEF";
  out += "*=";
  out += charset;
  out += "''";
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_' || c == '~' || c == '!' || c == '$' || c == '&' || c == '+' || c == '^' ||
                 c == '`' || c == '|' || c == '#';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool FoldLongLines(std::string& field) {
  std::string out;
  bool fits = true;
  std::string_view rest(field);
  for (;;) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (line.size() > kMaxHeaderLine) {
      // FoldLine is called before `&& fits` so it runs for every overlong line even after an
      // earlier one failed.
      fits = FoldLine(line, out) && fits;
    } else {
      out.append(line);
    }
    if (end == std::string_view::npos) break;
    // CR LF goes only between lines, so a field without a final CR LF gets none.
    out += "\r\n";
    rest.remove_prefix(end + 2);
  }
  field = std::move(out);
  return fits;
}

}  // namespace fnk::sa
