/*
 * Looks up the reverse name of an IPv4 address with getnameinfo and blanks any CR or LF, so a name
 * cannot split an output line.
 */
#include "host_name.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fnk::sa {

std::string ReverseName(std::uint32_t address) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = address;
  char name[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the lookup fail instead of returning numeric text, so an address with no
  // name gives an empty string.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&where), sizeof where, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0) {
    return {};
  }
  std::string out(name);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace fnk::sa
