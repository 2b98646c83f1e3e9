/*
 * Splits a journald native-protocol datagram into a multimap of fields. It reads both NAME=value
 * lines and the binary form: a name line, a 64-bit little-endian length, that many bytes, and a
 * newline.
 */
#pragma once
// Decodes a datagram of journald's native protocol into its fields (both forms).
#include <cstdint>
#include <map>
#include <string>

namespace fnk::testing {

inline std::multimap<std::string, std::string> JournalFields(const std::string& datagram) {
  std::multimap<std::string, std::string> fields;
  std::size_t pos = 0;
  while (pos < datagram.size()) {
    const std::size_t nl = datagram.find('\n', pos);
    if (nl == std::string::npos) break;
    const std::size_t eq = datagram.find('=', pos);
    if (eq != std::string::npos && eq < nl) {
      fields.emplace(datagram.substr(pos, eq - pos), datagram.substr(eq + 1, nl - eq - 1));
      pos = nl + 1;
      continue;
    }
    // A length cut short stops decoding, keeping the fields read so far.
    if (nl + 9 > datagram.size()) break;
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= std::uint64_t{static_cast<unsigned char>(datagram[nl + 1 + i])} << (8 * i);
    fields.emplace(datagram.substr(pos, nl - pos), datagram.substr(nl + 9, size));
    pos = nl + 9 + size + 1;
  }
  return fields;
}

}  // namespace fnk::testing
