#pragma once
// Reverse names of IPv4 addresses and their dotted texts.
#include <cstdint>
#include <string>

namespace fnk::sa {

// The name the resolver gives for the address (network order), CR and LF as
// blanks; empty when there is none.
std::string ReverseName(std::uint32_t address);

// "%d.%d.%d.%d" of the bytes in memory order.
std::string FormatIPv4(std::uint32_t address);

// A clean dotted-decimal text: four numbers 0-255, digits only, no leading zeros
// beyond a single "0", nothing else. Network order.
bool ParseIPv4(const std::string& text, std::uint32_t& address);

}  // namespace fnk::sa
