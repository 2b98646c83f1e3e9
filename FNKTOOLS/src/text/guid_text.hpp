#pragma once
// GUID texts. The 16 octets are in the directory's order: Data1, Data2 and
// Data3 little-endian, then the eight bytes of Data4.
#include <string>
#include <string_view>

namespace fnk::tools {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, of the first 16
// octets; empty for fewer.
std::string GuidToText(std::string_view octets);

// The text of MakeGuidText: Data1 with at least four hexadecimal digits,
// Data2 with four, Data3 with at least two, then Data4; its first three
// characters are the prefix of a result file's name.
std::string MakeGuidText(std::string_view octets);

// MakeGuidText of a fresh random GUID.
std::string MakeGuidText();

}  // namespace fnk::tools
