#pragma once
// The writing half of a Connection: frames handed over by any thread wait in
// an outbox, and the connection's own thread writes them in batches, one
// write at a time; a payload made while it is written (a payload source)
// goes out piece by piece, file pieces with sendfile.
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "codec/payload_source.hpp"
#include "connection/frame_batch.hpp"

namespace transport {

class Connection;
class Message;
class PendingSend;

class ConnectionWriter {
 public:
  explicit ConnectionWriter(Connection& connection) : connection_(connection) {}
  ConnectionWriter(const ConnectionWriter&) = delete;
  ConnectionWriter& operator=(const ConnectionWriter&) = delete;

  // Queues the message's frame (see Connection::Send).
  void Send(std::string_view tag, const std::shared_ptr<Message>& message, PendingSend& pending);
  // Bytes of output queued (outbox and write in progress), as reading's
  // bound sees them; on the connection's thread.
  std::size_t QueuedBytes() const;
  // Frames queued and not written.
  int Frames() const;

 private:
  void WriteFrames();
  void WriteSegment();
  void WritePiece();
  void SendFile();
  void EndBatch();
  void HandleWrite(const boost::system::error_code& error, std::size_t written);

  Connection& connection_;
  // Frames handed over by any thread, taken by the connection's own thread.
  std::mutex outboxMutex_;
  FrameBatch outbox_;
  // The writer is posted or writing: it looks at the outbox again before it
  // goes idle, so only a Send that finds it idle posts it.
  bool writerActive_ = false;
  std::atomic<int> outboxDeferred_{0};  // messages in the outbox not yet encoded
  FrameBatch writing_;                  // the frames of the write in progress
  std::size_t segment_ = 0;             // the segment of writing_ being written
  PayloadSource::Piece piece_;          // the piece of its source being written
  std::atomic<std::size_t> outboxBytes_{0};
  std::size_t writingBytes_ = 0;
};

}  // namespace transport
