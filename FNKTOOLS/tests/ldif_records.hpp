/*
 * ReadLdif works in two passes: it first joins folded lines into whole logical lines, then splits
 * those into LdifRecord values, starting a new record at each blank line or "dn" line.
 * Base64Decode turns "name::" values into raw bytes, and First gives the first stored value of a
 * name.
 */
#pragma once
// Reads the LDIF that ldapsearch and ldbsearch print: records of "name: value"
// and "name:: base64" lines, continuation lines starting with a blank,
// comments and referrals passed over. Names are lower-cased.
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fnk::tools::testing {

struct LdifRecord {
  std::string dn;
  std::map<std::string, std::vector<std::string>> values;

  // Gives an empty string both when the name is absent and when its list is empty. The lookup is
  // exact, and ReadLdif stores lower-cased names, so callers must pass lower case.
  std::string First(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() || it->second.empty() ? std::string() : it->second[0];
  }
};

// Any character outside the alphabet is skipped, including '=' padding and blanks. Each character
// shifts in 6 bits, and a byte is emitted once 8 are held, so "TWE=" gives "Ma" and drops 2 bits.
// Unsigned wrap of value keeps the low bits that are read.
inline std::string Base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    std::size_t i = alphabet.find(c);
    if (i == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(i);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

inline std::vector<LdifRecord> ReadLdif(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Dropping a trailing '\r' makes CRLF input read the same as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line starting with one blank continues the previous line, and only that first blank is
    // dropped.
    if (!line.empty() && line[0] == ' ' && !lines.empty()) {
      lines.back() += line.substr(1);
    } else {
      lines.push_back(line);
    }
  }
  std::vector<LdifRecord> records;
  LdifRecord current;
  // Only records that have a dn are kept, so lines before the first dn (such as a version line)
  // are discarded.
  auto flush = [&] {
    if (!current.dn.empty()) records.push_back(current);
    current = LdifRecord();
  };
  for (const std::string& line : lines) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value;
    // "name::" marks base64; the blank after the second colon is kept, but Base64Decode skips it.
    if (colon + 1 < line.size() && line[colon + 1] == ':') {
      value = Base64Decode(line.substr(colon + 2));
    } else {
      // Only one leading blank is removed; further blanks stay part of the value.
      value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    }
    if (name == "dn") {
      flush();
      current.dn = value;
    } else if (name != "ref" && name != "control" && name != "search" && name != "result") {
      current.values[name].push_back(value);
    }
  }
  // Keeps the last record when the text has no trailing blank line.
  flush();
  return records;
}

}  // namespace fnk::tools::testing
