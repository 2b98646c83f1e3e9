#include "host_name.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "fnk/platform/number_format.hpp"

namespace fnk::sa {

std::string ReverseName(std::uint32_t address) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = address;
  char name[NI_MAXHOST] = {};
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

std::string FormatIPv4(std::uint32_t address) {
  unsigned char b[4];
  std::memcpy(b, &address, 4);
  return platform::FormatUnsigned(b[0]) + "." + platform::FormatUnsigned(b[1]) + "." +
         platform::FormatUnsigned(b[2]) + "." + platform::FormatUnsigned(b[3]);
}

bool ParseIPv4(const std::string& text, std::uint32_t& address) {
  unsigned char b[4];
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    std::size_t end = pos;
    while (end < text.size() && end - pos < 4 && text[end] >= '0' && text[end] <= '9') ++end;
    std::uint64_t value = 0;
    if (end == pos || (end - pos > 1 && text[pos] == '0') ||
        !platform::ParseDigits(std::string_view(text).substr(pos, end - pos), 255, value)) {
      return false;
    }
    b[i] = static_cast<unsigned char>(value);
    pos = end;
  }
  if (pos != text.size()) return false;
  std::memcpy(&address, b, 4);
  return true;
}

}  // namespace fnk::sa
