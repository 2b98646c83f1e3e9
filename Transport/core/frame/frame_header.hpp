#pragma once
// The 20-byte frame header (10-byte tag, payload length as 10 decimal digits,
// every byte XOR HeaderMask) and an incremental frame reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "frame/frame_body.hpp"
#include "frame/limits.hpp"

namespace transport {

inline constexpr std::uint8_t HeaderMask = 0x5A;
inline constexpr std::size_t TagSize = 10;
inline constexpr std::size_t HeaderSize = 20;

// Masked header for a 10-character tag and a payload length.
std::array<char, HeaderSize> EncodeHeader(std::string_view tag, std::uint32_t length);

// Reads one frame at a time from bytes the caller receives. No I/O of its own.
// Either ask NextBuffer() for where the next bytes go and Commit() how many
// arrived, or hand over bytes with Feed(). The header is strict: exactly ten
// ASCII digits, value at most maxFrameBytes. The body buffer grows only as
// bytes arrive, without zero-filling, and is handed over without a copy.
class FrameReader {
 public:
  enum class Status { NeedMore, FrameReady, BadHeader };

  explicit FrameReader(std::uint64_t maxFrameBytes = MaxFrameBytes);

  // Room for the next bytes: the rest of the header or the next chunk of the
  // body. {nullptr, 0} once a frame is ready or the header was bad.
  std::pair<char*, std::size_t> NextBuffer();
  // n bytes were written into the last NextBuffer().
  Status Commit(std::size_t n);
  // Copies as many bytes as belong to the current frame; returns how many
  // were used (the rest belong to the next frame, after Reset()).
  std::size_t Feed(const char* data, std::size_t size, Status& status);

  // As Feed, but the body is not kept: `body` points at the run of body bytes
  // taken from `data` (empty when none), and the caller uses them at once.
  std::size_t FeedStreamed(const char* data, std::size_t size, Status& status,
                           std::string_view& body);

  Status State() const { return status_; }
  // True once a byte of the current frame has come.
  bool Started() const { return headerReceived_ > 0; }
  // Header bytes still to come (0 once the header is in).
  std::size_t HeaderMissing() const { return headerDone_ ? 0 : HeaderSize - headerReceived_; }
  // True while the body of an accepted header is being read.
  bool InBody() const { return headerDone_ && status_ == Status::NeedMore; }
  // Body bytes still to come to FeedStreamed.
  std::uint64_t BodyMissing() const { return InBody() ? length_ - streamed_ : 0; }
  // Room left in the body buffer as it is now, without growing it.
  std::size_t Room() const { return InBody() ? payload_.RoomSize() : 0; }
  // The 10 tag bytes (valid once the header is in).
  std::string_view Tag() const;
  // The announced payload length (valid once the header is accepted).
  std::uint32_t Length() const { return length_; }
  // The payload of a ready frame, moved out.
  FrameBody TakePayload();
  // The unmasked header bytes received so far (raw: escape before logging).
  std::string HeaderText() const;
  // Ready for the next frame; frees the body buffer.
  void Reset();

 private:
  Status AcceptHeader();

  std::uint64_t maxFrameBytes_;
  std::array<char, HeaderSize> header_{};
  std::size_t headerReceived_ = 0;
  bool headerDone_ = false;
  std::uint32_t length_ = 0;
  FrameBody payload_;
  std::uint64_t streamed_ = 0;  // body bytes handed out by FeedStreamed
  Status status_ = Status::NeedMore;
};

}  // namespace transport
