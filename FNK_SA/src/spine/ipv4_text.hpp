#pragma once
// IPv4 addresses as dotted-decimal texts, in host order.
#include <cstdint>
#include <string>
#include <string_view>

namespace fnk::sa {

// Only a clean text: four decimal parts 0-255 separated by ".", no sign,
// blank, leading zero or anything else. False otherwise.
bool ParseIPv4(std::string_view text, std::uint32_t& host_order);

// "a.b.c.d" of a host-order address.
std::string FormatIPv4(std::uint32_t host_order);

}  // namespace fnk::sa
