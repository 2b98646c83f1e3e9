/*
 * Runs reverse and forward host lookups through the reentrant netdb calls. WithHostEntry wraps
 * each call: it supplies the hostent and the scratch buffer and hands the found entry to a reader
 * function. IP4FromIP6 chains a reverse lookup of the IPv6 address to a forward IPv4 lookup of the
 * name it finds. NetNameByIP picks the address family by whether the text holds a dot. The input
 * checks use the same parsing as the lookups.
 */
#include "network/host_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <vector>

namespace fnk::tools {
namespace {

// Calls a reentrant netdb function with a buffer that grows on ERANGE.
template <typename Call>
std::string WithHostEntry(Call call, std::string (*read)(const hostent&)) {
  std::vector<char> buffer(1024);
  for (;;) {
    hostent entry{};
    hostent* found = nullptr;
    int error = 0;
    int rc = call(&entry, buffer.data(), buffer.size(), &found, &error);
    // The buffer doubles from 1024 bytes while the call reports ERANGE. Once it reaches 1 MiB, a
    // further ERANGE falls through to the failure answer below.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return "";
    return read(*found);
  }
}

std::string OfficialName(const hostent& entry) { return entry.h_name ? entry.h_name : ""; }

std::string BracedAddresses(const hostent& entry) {
  std::string text;
  // Only IPv4 entries with 4-byte addresses are read; any other entry gives an empty text.
  if (entry.h_addrtype != AF_INET || entry.h_length != 4) return text;
  for (char** address = entry.h_addr_list; address && *address; ++address) {
    char dotted[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, *address, dotted, sizeof dotted)) continue;
    std::string field = std::string("{") + dotted + "}";
    if (text.size() + field.size() > kLookupTextLimit) break;
    text += field;
  }
  return text;
}

std::string ReverseName(const void* address, socklen_t length, int family) {
  return WithHostEntry(
      [&](hostent* entry, char* buffer, std::size_t size, hostent** found, int* error) {
        return gethostbyaddr_r(address, length, family, entry, buffer, size, found, error);
      },
      OfficialName);
}

bool ParseIPv6(const std::string& text, in6_addr& address) {
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

bool IsIP4FromIP6Input(const std::string& ipv6) {
  in6_addr address{};
  // A text with a dot is refused even when inet_pton would accept it, for example an IPv4-mapped
  // form.
  return ipv6.find('.') == std::string::npos && ParseIPv6(ipv6, address);
}

bool IsNetNameInput(const std::string& address) {
  if (address.find('.') != std::string::npos) return inet_addr(address.c_str()) != INADDR_NONE;
  in6_addr ipv6{};
  return ParseIPv6(address, ipv6);
}

std::string IP4FromIP6(const std::string& ipv6) {
  in6_addr address{};
  if (ipv6.find('.') != std::string::npos || !ParseIPv6(ipv6, address)) return "";
  // sizeof address is 16, the length gethostbyaddr_r needs for AF_INET6.
  std::string name = ReverseName(&address, sizeof address, AF_INET6);
  if (name.empty()) return "";
  return WithHostEntry(
      [&](hostent* entry, char* buffer, std::size_t size, hostent** found, int* error) {
        return gethostbyname2_r(name.c_str(), AF_INET, entry, buffer, size, found, error);
      },
      BracedAddresses);
}

std::string NetNameByIP(const std::string& address) {
  if (!IsNetNameInput(address)) return "";
  if (address.find('.') != std::string::npos) {
    in_addr ipv4{};
    ipv4.s_addr = inet_addr(address.c_str());
    return ReverseName(&ipv4, sizeof ipv4, AF_INET);
  }
  in6_addr ipv6{};
  // IsNetNameInput has already accepted this text, so the parse succeeds here.
  ParseIPv6(address, ipv6);
  return ReverseName(&ipv6, sizeof ipv6, AF_INET6);
}

}  // namespace fnk::tools
