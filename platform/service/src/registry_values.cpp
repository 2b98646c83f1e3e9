/*
 * Defines the text form of registry values: one LF-ended line per value, "name=sz:text" or
 * "name=dword:number". Backslash escapes cover \\, \n and \r, plus \= in names only.
 * FormatRegistryValues writes this form and ParseRegistryValues reads it back. A single bad line,
 * a duplicate name or a missing final LF makes the whole parse fail.
 */
#include "fnk/service/registry_values.hpp"

#include <charconv>

#include "fnk/platform/ascii.hpp"
#include "fnk/platform/number_format.hpp"

namespace fnk::service {
namespace {

// '=' is escaped only in names, since the first unescaped '=' ends the name; text values may hold
// '=' raw.
void Escape(std::string& out, std::string_view text, bool name) {
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '=' && name) out += "\\=";
    else out += c;
  }
}

// Reads an escaped text up to an unescaped stop character (or the end when stop is 0);
// pos ends on the stop character. nullopt on a bad escape or a missing stop.
std::optional<std::string> Unescape(std::string_view line, std::size_t& pos, char stop) {
  std::string out;
  // e.g. "a\\=b=sz:x" with stop '=' yields the name "a=b", leaving pos on the second '='.
  while (pos < line.size() && (stop == 0 || line[pos] != stop)) {
    char c = line[pos++];
    if (c == '\\') {
      if (pos >= line.size()) return std::nullopt;
      const char e = line[pos++];
      if (e == '\\') c = '\\';
      else if (e == 'n') c = '\n';
      else if (e == 'r') c = '\r';
      else if (e == '=' && stop == '=') c = '=';
      else return std::nullopt;
    }
    out += c;
  }
  // A name with no unescaped '=' is rejected.
  if (stop != 0 && pos >= line.size()) return std::nullopt;
  return out;
}

std::optional<RegistryValue> ParseLine(std::string_view line) {
  std::size_t pos = 0;
  RegistryValue value;
  std::optional<std::string> name = Unescape(line, pos, '=');
  if (!name || name->empty()) return std::nullopt;
  value.name = std::move(*name);
  // pos + 1 skips the '=' separator.
  std::string_view rest = line.substr(pos + 1);
  if (rest.substr(0, 3) == "sz:") {
    std::size_t at = 3;
    std::optional<std::string> text = Unescape(rest, at, 0);
    if (!text) return std::nullopt;
    value.type = REG_SZ;
    value.text = std::move(*text);
    return value;
  }
  if (rest.substr(0, 6) == "dword:") {
    const std::string_view digits = rest.substr(6);
    if (digits.empty() || digits.size() > 10 || digits[0] == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value.number);
    // from_chars must consume every digit and fit value.number, or the line is rejected.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    value.type = REG_DWORD;
    return value;
  }
  // Any other type prefix is rejected.
  return std::nullopt;
}

}  // namespace

bool RegistryValue::operator==(const RegistryValue& other) const {
  return name == other.name && type == other.type && text == other.text && number == other.number;
}

bool SameValueName(std::string_view a, std::string_view b) {
  // ASCII case folding makes "Path" and "PATH" the same name.
  return platform::AsciiLower(a) == platform::AsciiLower(b);
}

std::string FormatRegistryValues(const std::vector<RegistryValue>& values) {
  std::string out;
  for (const RegistryValue& value : values) {
    Escape(out, value.name, true);
    if (value.type == REG_DWORD) {
      // Every type other than REG_DWORD is written in the sz form.
      out += "=dword:" + platform::FormatUnsigned(value.number);
    } else {
      out += "=sz:";
      Escape(out, value.text, false);
    }
    out += '\n';
  }
  return out;
}

std::optional<std::vector<RegistryValue>> ParseRegistryValues(std::string_view text) {
  std::vector<RegistryValue> values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Text after the last LF makes the whole file invalid.
    if (end == std::string_view::npos) return std::nullopt;  // every line ends with LF
    std::optional<RegistryValue> value = ParseLine(text.substr(0, end));
    if (!value) return std::nullopt;
    for (const RegistryValue& seen : values) {
      // A duplicate name, compared case-insensitively, makes the whole file invalid.
      if (SameValueName(seen.name, value->name)) return std::nullopt;
    }
    values.push_back(std::move(*value));
    text.remove_prefix(end + 1);
  }
  return values;
}

}  // namespace fnk::service
