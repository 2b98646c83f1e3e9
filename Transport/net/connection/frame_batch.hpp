#pragma once
// Frames waiting for one gather write, in order. A frame is queued encoded,
// or as a small message without files that Encode() compresses later on the
// writing thread, off the sender's thread. Small frames are laid out in one
// byte string that the batch keeps, so sending many small frames allocates
// little per frame; a large payload is kept as it is, after its header, and
// a payload source is written by the connection after the buffers before it.
#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame_header.hpp"
#include "codec/payload_source.hpp"

namespace transport {

class EncodeTeam;
class Message;

class FrameBatch {
 public:
  // Payloads up to this size are copied into the batch.
  static constexpr std::size_t CopiedPayloadBytes = 64 * 1024;
  // Messages without files and with a body up to this size may be queued
  // unencoded.
  static constexpr std::size_t DeferredBodyBytes = 16 * 1024;

  static bool CanDefer(const Message& message);

  // What one write takes: buffers, then (unless null) a payload source.
  struct Segment {
    std::vector<boost::asio::const_buffer> buffers;
    PayloadSource* source = nullptr;
  };

  // An encoded frame.
  void Add(const std::array<char, HeaderSize>& header, std::string payload);
  // A frame whose payload is made while it is written.
  void Add(const std::array<char, HeaderSize>& header, std::unique_ptr<PayloadSource> source);
  // A message that Encode() turns into a frame with this tag.
  void Add(std::string_view tag, std::shared_ptr<Message> message);
  bool Empty() const { return entries_.empty(); }
  int Frames() const { return static_cast<int>(entries_.size()); }

  // Encodes the queued messages, spread over `team` when there are many,
  // and lays the frames out for Buffers(). A message that cannot be encoded
  // is left out; returns how many were.
  int Encode(EncodeTeam* team = nullptr);
  // The encoded batch as segments written in order, valid until the batch
  // changes.
  const std::vector<Segment>& Segments() const { return segments_; }
  // The first segment's buffers: the whole batch when it has no sources.
  const std::vector<boost::asio::const_buffer>& Buffers() const { return segments_.front().buffers; }
  // Empties the batch; keeps a moderate byte buffer for reuse.
  void Clear();
  void Swap(FrameBatch& other) noexcept;

 private:
  struct Entry {
    std::array<char, HeaderSize> header;  // the tag alone while unencoded
    std::string payload;
    std::shared_ptr<Message> message;  // set while unencoded
    std::unique_ptr<PayloadSource> source;
    bool failed = false;
    // Encoded by Encode(): the payload is parts_[part] from offset on.
    bool inPart = false;
    std::size_t part = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
  };

  void EncodeMessages(EncodeTeam* team);
  void Layout();

  std::vector<Entry> entries_;
  std::string bytes_;  // headers and small payloads, laid out by Encode()
  // Payloads encoded here, one string per piece of work: kept for reuse, so
  // the threads that encode allocate nothing per frame that others free.
  std::vector<std::string> parts_;
  std::vector<Segment> segments_{1};
};

}  // namespace transport
