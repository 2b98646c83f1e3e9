#pragma once
// The two host lookups, run synchronously (a lookup worker runs them).
#include <cstddef>
#include <string>

namespace fnk::tools {

// The longest answer (the result buffer less its NUL); a longer address
// list ends after its last whole "{...}".
constexpr std::size_t kLookupTextLimit = 2599;

// The IPv4 addresses, as "{a.b.c.d}" each, of the host that owns an IPv6
// address: reverse lookup, then forward lookup of that name. Empty on any
// failure and for a text that holds a ".".
std::string IP4FromIP6(const std::string& ipv6);

// The official name of the host of an IPv4 text (when it holds a ".") or
// an IPv6 text. Empty on any failure; 255.255.255.255 is never looked up.
std::string NetNameByIP(const std::string& address);

// True when the text can be looked up at all (checked before a worker starts).
bool IsIP4FromIP6Input(const std::string& ipv6);
bool IsNetNameInput(const std::string& address);

}  // namespace fnk::tools
