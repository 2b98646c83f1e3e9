/*
 * Reads the interface list with getifaddrs and turns each non-loopback IPv4 entry into braced
 * IPADDR and IPMASK fields. It then cuts the joined text after a whole field within the limit.
 */
#include "network/adapter_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace fnk::tools {
namespace {

std::string Dotted(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return "0.0.0.0";
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
  if (!inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text)) return "0.0.0.0";
  return text;
}

}  // namespace

std::string AdapterAddressFields(const std::string& address, const std::string& mask) {
  if (address == "0.0.0.0") return "";
  std::string fields = "{{IPADDR=" + address + "}}";
  if (mask != "0.0.0.0") fields += "{{IPMASK=" + mask + "}}";
  return fields;
}

std::string CutAtWholeField(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  if (limit < 2) return "";
  // Searches for the last '}}' starting at or before limit-2, so the kept text ends within the
  // limit. For limit 10 and '{{a}}{{bb}}' (11 characters), rfind from 8 finds '}}' at 3 and keeps
  // '{{a}}'.
  std::size_t end = text.rfind("}}", limit - 2);
  return end == std::string::npos ? "" : text.substr(0, end + 2);
}

std::string CollectAdapterAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string text;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    text += AdapterAddressFields(Dotted(entry->ifa_addr), Dotted(entry->ifa_netmask));
  }
  // The list is freed before the cut, since the text holds its own copies.
  freeifaddrs(list);
  return CutAtWholeField(text, kAdapterTextLimit);
}

}  // namespace fnk::tools
