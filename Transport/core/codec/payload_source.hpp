#pragma once
// A payload produced while its frame is written, for payloads too large to
// build in memory first. Its size is known before the first byte is sent.
#include <cstddef>
#include <cstdint>

namespace transport {

class PayloadSource {
 public:
  // The next bytes: `size` bytes at `data`, or, with fd >= 0, `size` bytes
  // of that file from `offset` (for sendfile). Size 0 at the end.
  struct Piece {
    const char* data = nullptr;
    int fd = -1;
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };

  virtual ~PayloadSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Valid until the next call.
  virtual Piece Next() = 0;
  // True once the payload could not be sent as announced (the reason is
  // logged): the rest goes out as padding with a trailer that makes the
  // receiver drop the payload.
  virtual bool Refused() const { return false; }
};

}  // namespace transport
