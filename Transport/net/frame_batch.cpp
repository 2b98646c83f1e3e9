/*
 * Builds a gather write from header-and-payload frames. Headers, and payloads up to
 * CopiedPayloadBytes, are appended to bytes_, while larger payloads are stored apart along with
 * the bytes_ offset where each belongs. Buffers() rebuilds buffers_ on each call by interleaving
 * slices of bytes_ with the large payloads.
 */
#include "frame_batch.hpp"

#include <utility>

namespace transport {

namespace {

// A byte buffer larger than this is freed once written.
constexpr std::size_t KeptBytes = 1024 * 1024;

}  // namespace

void FrameBatch::Add(const std::array<char, HeaderSize>& header, std::string payload) {
  bytes_.append(header.data(), header.size());
  if (payload.size() <= CopiedPayloadBytes) {
    bytes_ += payload;
  } else {
    // The offset is taken after the header is appended, so the slice before this payload ends with
    // its header.
    payloads_.push_back(Payload{bytes_.size(), std::move(payload)});
  }
  ++frames_;
}

const std::vector<boost::asio::const_buffer>& FrameBatch::Buffers() {
  buffers_.clear();
  std::size_t from = 0;
  for (const Payload& payload : payloads_) {
    // For example, one large payload at offset 40 in a 100-byte bytes_ gives the buffers [0, 40),
    // the payload, and then [40, 100).
    buffers_.push_back(boost::asio::buffer(bytes_.data() + from, payload.offset - from));
    buffers_.push_back(boost::asio::buffer(payload.bytes));
    from = payload.offset;
  }
  if (from < bytes_.size()) {
    buffers_.push_back(boost::asio::buffer(bytes_.data() + from, bytes_.size() - from));
  }
  return buffers_;
}

void FrameBatch::Clear() {
  if (bytes_.capacity() > KeptBytes) {
    std::string().swap(bytes_);
  } else {
    bytes_.clear();
  }
  payloads_.clear();
  frames_ = 0;
}

void FrameBatch::Swap(FrameBatch& other) noexcept {
  bytes_.swap(other.bytes_);
  payloads_.swap(other.payloads_);
  std::swap(frames_, other.frames_);
  buffers_.swap(other.buffers_);
}

}  // namespace transport
