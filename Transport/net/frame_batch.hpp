#pragma once
// Frames waiting for one gather write, in order. A small frame is copied
// into one byte string that the batch keeps, so sending many small frames
// allocates nothing per frame on either thread; a large payload is kept as
// it is, after its header.
#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "frame_header.hpp"

namespace transport {

class FrameBatch {
 public:
  // Payloads up to this size are copied into the batch.
  static constexpr std::size_t CopiedPayloadBytes = 64 * 1024;

  void Add(const std::array<char, HeaderSize>& header, std::string payload);
  bool Empty() const { return frames_ == 0; }
  int Frames() const { return frames_; }
  // The batch as a buffer sequence, valid until the batch changes.
  const std::vector<boost::asio::const_buffer>& Buffers();
  // Empties the batch; keeps a moderate byte buffer for reuse.
  void Clear();
  void Swap(FrameBatch& other) noexcept;

 private:
  struct Payload {
    std::size_t offset;  // where it goes in the byte string
    std::string bytes;
  };

  std::string bytes_;              // headers and small payloads
  std::vector<Payload> payloads_;  // large payloads
  int frames_ = 0;
  std::vector<boost::asio::const_buffer> buffers_;
};

}  // namespace transport
