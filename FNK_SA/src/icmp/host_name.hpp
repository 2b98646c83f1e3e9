#pragma once
// Reverse names of IPv4 addresses.
#include <cstdint>
#include <string>

namespace fnk::sa {

// The name the resolver gives for the address (network order), CR and LF as
// blanks; empty when there is none.
std::string ReverseName(std::uint32_t address);

}  // namespace fnk::sa
