/*
 * Produces a random UUID text by filling all 16 bytes from getrandom, setting the version and
 * variant bits, and formatting the result with Boost.
 */
#include "message/uuid_text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace transport {

std::string NewUuidText() {
  boost::uuids::uuid id{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than requested, so it is called until all 16 bytes are
  // filled. An interrupted call (EINTR) is retried, and any other error throws std::runtime_error.
  while (got < id.size()) {
    ssize_t n = getrandom(id.data + got, id.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    got += static_cast<std::size_t>(n);
  }
  id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0F) | 0x40);  // version 4
  id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return boost::uuids::to_string(id);
}

}  // namespace transport
