/*
 * Builds LDAP filter values and splits distinguished names. A byte is escaped as a backslash and
 * two lower-case hex digits. A DN is split only at unescaped commas.
 */
#include "fnk/directory/filter_escape.hpp"

namespace fnk::directory {
namespace {

const char kHex[] = "0123456789abcdef";

void AppendByte(std::string& out, unsigned char byte) {
  out += '\\';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

// Only the five filter-special characters are escaped. Example: a(b* becomes a\28b\2a, and
// non-ASCII bytes pass unchanged.
std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      AppendByte(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Every byte is escaped, so a binary value matches exactly. The output is three bytes per input
// byte.
std::string EscapeFilterBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) AppendByte(out, static_cast<unsigned char>(c));
  return out;
}

std::vector<std::string> SplitDn(std::string_view dn) {
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 0; i < dn.size(); ++i) {
    // A backslash and the next character stay together in the part, so an escaped comma does not
    // split it.
    if (dn[i] == '\\' && i + 1 < dn.size()) {
      current += dn[i];
      current += dn[++i];
    } else if (dn[i] == ',') {
      parts.push_back(current);
      current.clear();
    } else {
      current += dn[i];
    }
  }
  // Empty input gives no parts. Example: "a,b\,c," gives a, b\,c and a final empty part.
  if (!current.empty() || !parts.empty()) parts.push_back(current);
  return parts;
}

}  // namespace fnk::directory
