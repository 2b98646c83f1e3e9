#pragma once
// The IPv4 addresses of the local interfaces as
// "{{IPADDR=a.b.c.d}}{{IPMASK=m.m.m.m}}" per address.
#include <cstddef>
#include <string>

namespace fnk::tools {

// The longest answer; a longer one is cut after its last whole field.
constexpr std::size_t kAdapterTextLimit = 1039;

// Interfaces in the kernel's order and their addresses in list order;
// loopback interfaces and 0.0.0.0 are left out, a 0.0.0.0 mask gives the
// IPADDR field alone. Empty when the interfaces cannot be read.
std::string CollectAdapterAddresses();

// The fields of one address (the dotted texts).
std::string AdapterAddressFields(const std::string& address, const std::string& mask);

// The text cut to at most `limit` characters after its last whole "}}".
std::string CutAtWholeField(const std::string& text, std::size_t limit);

}  // namespace fnk::tools
