#pragma once
// Lists from the host: "{g1}{g2}..." split at every brace (GUIDs here;
// names and SIDs in the user parameter and field-set lists).
#include <string>
#include <string_view>
#include <vector>

namespace fnk::tools {

// Each maximal run of characters other than "{" and "}", in order; never
// an empty entry.
std::vector<std::string> SplitBraceList(std::string_view text);

// Strict: exactly "{" 8-4-4-4-12 hexadecimal digits (either case) "}".
// Fills the 16 octets in the directory's order (Data1, Data2 and Data3
// little-endian, then Data4).
bool GuidFromStringA(std::string_view text, std::string& octets);

}  // namespace fnk::tools
