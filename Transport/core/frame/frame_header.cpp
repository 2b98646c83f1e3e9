/*
 * Builds masked headers and reads frames step by step. Header bytes gather in header_ and are
 * unmasked in place once all twenty have come, then AcceptHeader parses the length. Body bytes
 * either fill the FrameBody through NextBuffer/Commit or Feed, or pass straight through
 * FeedStreamed. After FrameReady or BadHeader nothing more is taken until Reset.
 */
#include "frame/frame_header.hpp"

#include <algorithm>
#include <cstring>

#include <fnk/platform/number_format.hpp>

namespace transport {

std::array<char, HeaderSize> EncodeHeader(std::string_view tag, std::uint32_t length) {
  std::array<char, HeaderSize> header{};
  const std::string digits = fnk::platform::FormatZeroPadded(length, HeaderSize - TagSize);
  // A shorter tag leaves zero bytes, which are masked like the rest; a longer tag is cut to ten
  // bytes.
  std::memcpy(header.data(), tag.data(), std::min(tag.size(), TagSize));
  std::memcpy(header.data() + TagSize, digits.data(), HeaderSize - TagSize);
  for (char& c : header) c = static_cast<char>(c ^ HeaderMask);
  return header;
}

FrameReader::FrameReader(std::uint64_t maxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

std::pair<char*, std::size_t> FrameReader::NextBuffer() {
  if (status_ != Status::NeedMore) return {nullptr, 0};
  if (!headerDone_) return {header_.data() + headerReceived_, HeaderSize - headerReceived_};
  if (payload_.RoomSize() == 0) {
    // Grow geometrically, never beyond the announced length.
    const std::size_t grown = std::max(FrameInitialBytes, payload_.Capacity() * 2);
    payload_.Reserve(std::min<std::size_t>(length_, grown));
  }
  return {payload_.Room(), payload_.RoomSize()};
}

FrameReader::Status FrameReader::Commit(std::size_t n) {
  if (status_ != Status::NeedMore) return status_;
  if (!headerDone_) {
    // n is clamped to what the header still lacks.
    headerReceived_ += std::min(n, HeaderSize - headerReceived_);
    if (headerReceived_ < HeaderSize) return status_;
    // Unmasking happens only once the header is whole, so until then header_ holds masked bytes.
    for (char& c : header_) c = static_cast<char>(c ^ HeaderMask);
    headerDone_ = true;
    status_ = AcceptHeader();
    return status_;
  }
  payload_.Added(std::min(n, payload_.RoomSize()));
  // FrameReady comes exactly when the size reaches the announced length.
  if (payload_.Size() == length_) status_ = Status::FrameReady;
  return status_;
}

std::size_t FrameReader::Feed(const char* data, std::size_t size, Status& status) {
  std::size_t used = 0;
  // The loop stops at the end of the frame, so bytes of the next frame are left for the caller to
  // feed after Reset.
  while (used < size && status_ == Status::NeedMore) {
    auto [buffer, room] = NextBuffer();
    const std::size_t n = std::min(room, size - used);
    std::memcpy(buffer, data + used, n);
    used += n;
    Commit(n);
  }
  status = status_;
  return used;
}

std::size_t FrameReader::FeedStreamed(const char* data, std::size_t size, Status& status,
                                      std::string_view& body) {
  body = {};
  std::size_t used = 0;
  while (used < size && status_ == Status::NeedMore && !headerDone_) {
    const std::size_t n = std::min(HeaderSize - headerReceived_, size - used);
    std::memcpy(header_.data() + headerReceived_, data + used, n);
    used += n;
    Commit(n);
  }
  // After the header the rest of data is contiguous, so one run covers every body byte in this
  // call; streamed_ counts them, not payload_.
  if (used < size && InBody()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - streamed_, size - used));
    body = std::string_view(data + used, n);
    used += n;
    streamed_ += n;
    if (streamed_ == length_) status_ = Status::FrameReady;
  }
  status = status_;
  return used;
}

FrameReader::Status FrameReader::AcceptHeader() {
  std::uint64_t length = 0;
  const std::string_view digits(header_.data() + TagSize, HeaderSize - TagSize);
  // ParseDigits bounds the value by maxFrameBytes_, and anything above UINT32_MAX is refused
  // because length_ is 32 bits.
  if (!fnk::platform::ParseDigits(digits, maxFrameBytes_, length) || length > UINT32_MAX) {
    return Status::BadHeader;
  }
  length_ = static_cast<std::uint32_t>(length);
  payload_ = FrameBody();
  // A zero-length frame is ready at once, with no body buffer.
  return length_ == 0 ? Status::FrameReady : Status::NeedMore;
}

std::string_view FrameReader::Tag() const {
  // Before the header is whole these bytes are still masked.
  return std::string_view(header_.data(), std::min(headerReceived_, TagSize));
}

FrameBody FrameReader::TakePayload() { return std::move(payload_); }

std::string FrameReader::HeaderText() const {
  std::string text(header_.data(), headerReceived_);
  // Before the header is whole its bytes are still masked, so the copy is unmasked here; after
  // that, header_ already holds plain bytes.
  if (!headerDone_) {
    for (char& c : text) c = static_cast<char>(c ^ HeaderMask);
  }
  return text;
}

void FrameReader::Reset() {
  header_.fill(0);
  headerReceived_ = 0;
  headerDone_ = false;
  length_ = 0;
  payload_ = FrameBody();
  streamed_ = 0;
  status_ = Status::NeedMore;
}

}  // namespace transport
