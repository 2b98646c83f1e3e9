#pragma once
// A security identifier's octets as "S-1-5-21-...".
#include <string>
#include <string_view>

namespace fnk::tools {

// Empty when the octets are not a valid SID (revision 1, at most 15
// sub-authorities, exact length).
std::string SidToText(std::string_view octets);

}  // namespace fnk::tools
