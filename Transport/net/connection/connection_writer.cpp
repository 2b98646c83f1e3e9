#include "connection/connection_writer.hpp"

#include <sys/sendfile.h>
#include <sys/types.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

#include "codec/payload_codec.hpp"
#include "connection/connection.hpp"
#include "fnk/platform/quiet_sigpipe.hpp"
#include "frame/frame_header.hpp"
#include "frame/limits.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "server/node.hpp"

namespace transport {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

namespace {

// Messages waiting in the outbox to be encoded by the writer; past this,
// senders encode their messages themselves.
constexpr int DeferredFrames = 1024;
// What a queued frame holds beyond its payload (the batch's entry and
// buffers), and a message waiting to be encoded beyond its body, as the
// output bound counts them.
constexpr std::size_t FrameOverheadBytes = 256;
constexpr std::size_t DeferredOverheadBytes = 512;
// What a payload source holds in memory while it is written, at most.
constexpr std::size_t SourceBytes = 1u << 20;
// Bytes handed to one sendfile call at most.
constexpr std::size_t SendFileBytes = 1u << 30;

// sendfile has no MSG_NOSIGNAL: the host's handling of SIGPIPE never sees
// one that it raises.
ssize_t SendFileQuietly(int socket, int fd, off_t* offset, std::size_t size) {
  fnk::platform::QuietSigpipe quiet;
  return ::sendfile(socket, fd, offset, size);
}

}  // namespace

void ConnectionWriter::Send(std::string_view tag, const std::shared_ptr<Message>& message,
                            PendingSend& pending) {
  // A small message without files is compressed on this connection's thread,
  // unless that thread is behind: then the sender shares the work.
  const bool deferred = FrameBatch::CanDefer(*message) &&
                        outboxDeferred_.load(std::memory_order_relaxed) < DeferredFrames;
  EncodedPayload payload;
  if (!deferred) {
    try {
      payload = EncodePayload(message);
      if (payload.Size() > MaxFrameBytes) throw std::length_error("frame too long");
    } catch (...) {
      LogAddr(1, "Error occured while processing send message", connection_.Address());
      return;
    }
  }
  const std::size_t weight =
      deferred ? message->Body().size() + DeferredOverheadBytes
               : (payload.source ? SourceBytes : payload.bytes.size()) + FrameOverheadBytes;
  bool post = false;
  try {
    {
      std::lock_guard<std::mutex> lock(outboxMutex_);
      if (deferred) {
        outbox_.Add(tag, message);
        outboxDeferred_.fetch_add(1, std::memory_order_relaxed);
      } else {
        const auto header = EncodeHeader(tag, static_cast<std::uint32_t>(payload.Size()));
        if (payload.source) {
          outbox_.Add(header, std::move(payload.source));
        } else {
          outbox_.Add(header, std::move(payload.bytes));
        }
      }
      outboxBytes_.fetch_add(weight, std::memory_order_relaxed);
      pending.Queued();
      post = !writerActive_;
      writerActive_ = true;
    }
    if (post) {
      auto self = connection_.shared_from_this();
      asio::post(connection_.Context(), [self, this] { self->Guarded([&] { WriteFrames(); }); });
    }
  } catch (...) {
    LogAddr(1, "Something wrong happens when starting send!", connection_.Address());
    if (post) {
      // The writer was not posted: the next send posts it.
      std::lock_guard<std::mutex> lock(outboxMutex_);
      writerActive_ = false;
    }
  }
}

// Takes every frame handed over so far and writes them; the completion of
// the write looks again. With none, the writer goes idle, and the next Send
// starts it.
void ConnectionWriter::WriteFrames() {
  {
    std::lock_guard<std::mutex> lock(outboxMutex_);
    if (outbox_.Empty()) {
      writerActive_ = false;
      return;
    }
    writing_.Swap(outbox_);
    writingBytes_ = outboxBytes_.exchange(0, std::memory_order_relaxed);
    outboxDeferred_.store(0, std::memory_order_relaxed);
  }
  const int dropped = writing_.Encode(&connection_.node_->Encoders());
  if (dropped > 0) {
    for (int i = 0; i < dropped; ++i) {
      LogAddr(1, "Error occured while processing send message", connection_.Address());
    }
    connection_.node_->Sends().End(dropped);
  }
  if (writing_.Empty()) {
    writingBytes_ = 0;
    auto self = connection_.shared_from_this();
    asio::post(connection_.Context(), [self, this] { self->Guarded([&] { WriteFrames(); }); });
    return;
  }
  segment_ = 0;
  WriteSegment();
}

// Writes the batch's segments in turn: the buffers of one, then its source
// piece by piece.
void ConnectionWriter::WriteSegment() {
  const std::vector<FrameBatch::Segment>& segments = writing_.Segments();
  if (segment_ == segments.size()) {
    HandleWrite(boost::system::error_code(), 0);
    return;
  }
  try {
    auto self = connection_.shared_from_this();
    asio::async_write(connection_.Socket(), segments[segment_].buffers,
                      [self, this](const boost::system::error_code& error, std::size_t written) {
                        self->Guarded([&] {
                          if (error) {
                            HandleWrite(error, written);
                          } else if (writing_.Segments()[segment_].source != nullptr) {
                            WritePiece();
                          } else {
                            ++segment_;
                            WriteSegment();
                          }
                        });
                      });
  } catch (...) {
    LogAddr(1, "Error starting write", connection_.Address());
    EndBatch();
    connection_.Stop();
    WriteFrames();
  }
}

// The next piece of the segment's source; a source that refuses its payload
// on the way is logged as a payload that cannot be built.
void ConnectionWriter::WritePiece() {
  PayloadSource& source = *writing_.Segments()[segment_].source;
  const bool refused = source.Refused();
  piece_ = source.Next();
  if (!refused && source.Refused())
    LogAddr(1, "Error occured while processing send message", connection_.Address());
  if (piece_.size == 0) {
    ++segment_;
    WriteSegment();
  } else if (piece_.fd >= 0) {
    SendFile();
  } else {
    auto self = connection_.shared_from_this();
    asio::async_write(connection_.Socket(), asio::buffer(piece_.data, piece_.size),
                      [self, this](const boost::system::error_code& error, std::size_t written) {
                        self->Guarded([&] {
                          if (error) {
                            HandleWrite(error, written);
                          } else {
                            WritePiece();
                          }
                        });
                      });
  }
}

// A file piece goes from the page cache to the socket (sendfile), waiting
// whenever the socket is full.
void ConnectionWriter::SendFile() {
  boost::system::error_code ec;
  connection_.Socket().native_non_blocking(true, ec);
  while (!ec && piece_.size > 0) {
    auto offset = static_cast<off_t>(piece_.offset);
    const ssize_t n = SendFileQuietly(connection_.Socket().native_handle(), piece_.fd, &offset,
                                      std::min(piece_.size, SendFileBytes));
    if (n > 0) {
      piece_.offset += static_cast<std::uint64_t>(n);
      piece_.size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto self = connection_.shared_from_this();
      connection_.Socket().async_wait(tcp::socket::wait_write,
                                      [self, this](const boost::system::error_code& error) {
                                        self->Guarded([&] {
                                          if (error) {
                                            HandleWrite(error, 0);
                                          } else {
                                            SendFile();
                                          }
                                        });
                                      });
      return;
    } else {
      ec = boost::system::error_code(n < 0 ? errno : EIO, boost::system::system_category());
    }
  }
  if (ec) {
    HandleWrite(ec, 0);
  } else {
    WritePiece();
  }
}

void ConnectionWriter::HandleWrite(const boost::system::error_code& error, std::size_t) {
  try {
    EndBatch();
    if (error) {
      LogAddrCode("Error in writing message body!", connection_.Address(), error);
      connection_.Stop();
    }
  } catch (...) {
    LogAddr(1, "Something wrong happens when handling write!", connection_.Address());
  }
  WriteFrames();
  if (QueuedBytes() <= MaxQueuedOutputBytes / 2) connection_.reader_.OutputDrained();
}

std::size_t ConnectionWriter::QueuedBytes() const {
  return outboxBytes_.load(std::memory_order_relaxed) + writingBytes_;
}

int ConnectionWriter::Frames() const { return outbox_.Frames() + writing_.Frames(); }

// The sends of the batch end: written, or given up.
void ConnectionWriter::EndBatch() {
  connection_.node_->Sends().End(writing_.Frames());
  writing_.Clear();
  writingBytes_ = 0;
}

}  // namespace transport
