#include "connection/connection_reader.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/payload_decoder.hpp"
#include "connection/connection.hpp"
#include "fnk/platform/number_format.hpp"
#include "frame/limits.hpp"
#include "frame/partial_frames.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "server/dispatch.hpp"
#include "server/incoming_queue.hpp"
#include "server/node.hpp"

namespace transport {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using fnk::platform::FormatSigned;
using fnk::platform::FormatUnsigned;

namespace {

// The size of the read buffer.
constexpr std::size_t ReadBufferBytes = 64 * 1024;
// How often a frame in progress and a paused connection are looked at.
constexpr std::chrono::seconds WatchTick{1};

}  // namespace

ConnectionReader::ConnectionReader(Connection& connection, asio::io_context& context)
    : connection_(connection), watch_(context) {}

ConnectionReader::~ConnectionReader() = default;

// Wait until the socket is readable, then read what is there (often several
// frames) into a buffer of the I/O thread, so an idle connection holds no
// read buffer; a body goes on to its decoder from there.
void ConnectionReader::Start() {
  connection_.Guarded([this] { ContinueRead(); });
}

void ConnectionReader::OutputDrained() {
  if (pause_ == Pause::Output) ResumeRead();
}

void ConnectionReader::Cancel() { watch_.cancel(); }

// Goes on where reading stopped: the decoder that waited for memory, the
// bytes put aside, then the socket.
void ConnectionReader::ContinueRead() {
  if (decoder_ && decoder_->Blocked()) {
    decoder_->Resume();
    if (PauseForMemory()) return;
    if (frame_.State() == FrameReader::Status::FrameReady && !HandleFrame()) return;
  }
  while (!unread_.empty()) {
    if (PauseForOutput()) return;
    const std::string bytes = std::move(unread_);
    unread_.clear();
    if (Consume(bytes.data(), bytes.size()) != Fed::All) return;
  }
  if (!PauseForOutput()) ArmRead();
}

void ConnectionReader::ArmRead() {
  try {
    auto self = connection_.shared_from_this();
    connection_.Socket().async_wait(tcp::socket::wait_read,
                                    [self, this](const boost::system::error_code& error) {
                                      self->Guarded([&] { HandleReadable(error); });
                                    });
    ++connection_.node_->PendingReads;
  } catch (...) {
    if (frame_.InBody()) LogAddr(1, "Error starting read message body!", connection_.Address());
    connection_.Stop();
  }
}

bool ConnectionReader::OutputOverBound() const {
  return connection_.writer_.QueuedBytes() > MaxQueuedOutputBytes;
}

// True (and reading paused) while this connection's queued output is over
// its bound; the write completions resume it.
bool ConnectionReader::PauseForOutput() {
  if (!OutputOverBound()) return false;
  pause_ = Pause::Output;
  ArmWatch();
  return true;
}

// A call that resumes reading on the connection's thread, if the connection
// still exists.
std::function<void()> ConnectionReader::Resumer() {
  std::weak_ptr<Connection> weak = connection_.shared_from_this();
  return [weak] {
    try {
      if (std::shared_ptr<Connection> self = weak.lock()) {
        asio::post(self->Context(), [self] { self->Guarded([&] { self->reader_.ResumeRead(); }); });
      }
    } catch (...) {
      Log(0, "Error in handling connection!: reading not resumed.");
    }
  };
}

// True (and reading paused) while the incoming queue is over its bound.
bool ConnectionReader::PauseForQueue() {
  if (!connection_.node_->Incoming().PauseIfFull(Resumer())) return false;
  pause_ = Pause::Queue;
  ArmWatch();
  return true;
}

// True (and reading paused) while the decoder waits for memory that
// unfinished frames hold; false once it goes on.
bool ConnectionReader::PauseForMemory() {
  while (decoder_ && decoder_->Blocked()) {
    if (PartialFrameMemory().WaitForRoom(decoder_->Wanted(), decoder_->Held(), Resumer())) {
      pause_ = Pause::Memory;
      ArmWatch();
      return true;
    }
    decoder_->Resume();
  }
  return false;
}

void ConnectionReader::ResumeRead() {
  if (pause_ == Pause::None || ended_ || !connection_.Socket().is_open()) return;
  // Waiting for the host does not count as a stall; waiting for memory does.
  if (pause_ == Pause::Queue) lastProgress_ = std::chrono::steady_clock::now();
  pause_ = Pause::None;
  ContinueRead();
}

void ConnectionReader::HandleReadable(const boost::system::error_code& error) {
  thread_local std::vector<char> buffer(ReadBufferBytes);
  if (ended_) {
    --connection_.node_->PendingReads;
    return;
  }
  // While message frames would wait, a header is read alone: what follows
  // it stays with the peer.
  std::size_t want = buffer.size();
  if (!frame_.InBody() && frame_.HeaderMissing() > 0 && connection_.node_->Incoming().OverBound()) {
    want = frame_.HeaderMissing();
  }
  boost::system::error_code ec = error;
  std::size_t received = 0;
  if (!ec) {
    connection_.Socket().non_blocking(true, ec);
    if (!ec) received = connection_.Socket().read_some(asio::buffer(buffer.data(), want), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      --connection_.node_->PendingReads;
      ArmRead();
      return;
    }
  }
  if (frame_.InBody()) {
    HandleReadBody(ec, received, buffer.data());
  } else {
    HandleReadHeader(ec, received, buffer.data());
  }
}

void ConnectionReader::HandleReadHeader(const boost::system::error_code& error,
                                        std::size_t received, const char* data) {
  --connection_.node_->PendingReads;
  if (error) {
    if (connection_.peerName_.empty()) {
      LogAddrCode("Error in reading header!", connection_.Address(), error);
    } else {
      LogAddrCode("Error in reading header! host = " + connection_.peerName_ + ".",
                  connection_.Address(), error);
    }
    LogConnections();
    connection_.Stop();
    return;
  }
  if (Consume(data, received) == Fed::All) ContinueRead();
}

void ConnectionReader::HandleReadBody(const boost::system::error_code& error, std::size_t received,
                                      const char* data) {
  --connection_.node_->PendingReads;
  if (error) {
    LogAddrCode("Error in reading!", connection_.Address(), error);
    connection_.Stop();
    return;
  }
  if (Consume(data, received) == Fed::All) ContinueRead();
}

// Feeds the one frame reader; a body goes through the frame's decoder as it
// arrives and is never held whole. Bytes that must wait go to unread_.
ConnectionReader::Fed ConnectionReader::Consume(const char* data, std::size_t size) {
  while (size > 0) {
    FrameReader::Status status = frame_.State();
    std::string_view body;
    if (!frame_.InBody()) {
      // The header, and nothing beyond it until the frame may start.
      const std::size_t used =
          frame_.FeedStreamed(data, std::min(size, frame_.HeaderMissing()), status, body);
      data += used;
      size -= used;
      Progress();
      if (status == FrameReader::Status::BadHeader) {
        LogAddr(1, "Error accepting header! Got " + EscapeForLog(frame_.HeaderText()),
                connection_.Address());
        connection_.Stop();
        return Fed::Stopped;
      }
      if (frame_.HeaderMissing() > 0) continue;
    }
    if (!OpenFrame()) {
      unread_.assign(data, size);
      return Fed::Paused;
    }
    if (frame_.InBody()) {
      const std::size_t used = frame_.FeedStreamed(data, size, status, body);
      data += used;
      size -= used;
      Progress();
      if (!body.empty()) decoder_->Feed(body.data(), body.size());
      if (PauseForMemory()) {
        unread_.assign(data, size);
        return Fed::Paused;
      }
    }
    if (status == FrameReader::Status::FrameReady) {
      if (!HandleFrame()) return Fed::Stopped;
      if (size > 0 && OutputOverBound()) {
        // The rest waits, so that many small frames in one read cannot
        // make replies far past the bound.
        unread_.assign(data, size);
        return Fed::All;
      }
    }
  }
  return Fed::All;
}

// The decoder of the frame whose header is in; false (reading paused) while
// a message frame must wait for the incoming queue.
bool ConnectionReader::OpenFrame() {
  if (decoder_) return true;
  const bool message = frame_.Tag() == MessageTag;
  if (message && PauseForQueue()) return false;
  // A technical frame carries a CheckPort text: its body stays small.
  decoder_ = std::make_unique<PayloadDecoder>(message ? FileSink::Disk : FileSink::Discard,
                                              &PartialFrameMemory(),
                                              message ? MaxBodyBytes : MaxTechnicalBodyBytes);
  return true;
}

// Dispatches the complete frame; false when the connection was stopped.
bool ConnectionReader::HandleFrame() {
  const std::string tag(frame_.Tag());
  const std::unique_ptr<PayloadDecoder> decoder = std::move(decoder_);
  frame_.Reset();
  try {
    ProcessIncoming(tag, decoder->Finish(), connection_.shared_from_this(), connection_.Address(),
                    connection_.node_);
  } catch (const std::exception& e) {
    Log(1, "Error in parsing incoming message!: " + EscapeForLog(e.what()) + ".");
  } catch (...) {
    Log(1, "Error in parsing incoming message!: other error.");
  }
  return connection_.Socket().is_open();
}

// Bytes of a frame came: its stall time starts again.
void ConnectionReader::Progress() {
  lastProgress_ = std::chrono::steady_clock::now();
  ArmWatch();
}

void ConnectionReader::ArmWatch() {
  if (watching_) return;
  auto self = connection_.shared_from_this();
  watch_.expires_after(WatchTick);
  watch_.async_wait([self, this](const boost::system::error_code& error) {
    self->Guarded([&] { HandleWatch(error); });
  });
  watching_ = true;
}

// Once a second while a frame is in progress or reading is paused.
void ConnectionReader::HandleWatch(const boost::system::error_code& error) {
  watching_ = false;
  if (error || ended_ || !connection_.Socket().is_open()) return;
  if (pause_ != Pause::None && PeerGone()) return;
  const bool inFrame = frame_.Started();
  // A frame that waits for the host to take received messages is not stalled.
  if (inFrame && pause_ != Pause::Queue &&
      std::chrono::steady_clock::now() - lastProgress_ >= connection_.node_->StallTime()) {
    LogAddr(1,
            "Incoming message dropped: no progress for " +
                FormatUnsigned(static_cast<std::uint64_t>(connection_.node_->StallTime().count())) +
                " seconds!",
            connection_.Address());
    EndFrame();
    return;
  }
  if (inFrame || pause_ != Pause::None) ArmWatch();
}

// While reading waits: true (and the connection closed) when the peer has
// closed or reset it before the frame in progress could complete.
bool ConnectionReader::PeerGone() {
  const int fd = connection_.Socket().native_handle();
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0 || available < 0) available = 0;
  const std::uint64_t have = unread_.size() + static_cast<std::uint64_t>(available);
  std::uint64_t need = frame_.InBody() ? frame_.BodyMissing() : frame_.HeaderMissing();
  if (frame_.State() == FrameReader::Status::FrameReady) need = 0;
  if (need == 0 || have >= need) return false;  // what came completes it
  int code = 0;
  socklen_t length = sizeof code;
  boost::system::error_code error = asio::error::eof;
  if ((p.revents & POLLERR) != 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) == 0 &&
      code != 0) {
    error = boost::system::error_code(code, boost::system::system_category());
  }
  if (frame_.InBody()) {
    LogAddrCode("Error in reading!", connection_.Address(), error);
  } else {
    LogAddrCode("Error in reading header!", connection_.Address(), error);
    LogConnections();
  }
  EndFrame();
  return true;
}

// Ends the connection with its frame in progress, giving back at once what
// the frame held.
void ConnectionReader::EndFrame() {
  ended_ = true;
  pause_ = Pause::None;
  decoder_.reset();
  frame_.Reset();
  std::string().swap(unread_);
  connection_.Stop();
}

void ConnectionReader::LogConnections() {
  Log(1, "Connections " + FormatUnsigned(connection_.node_->RegistrySize()) + "/" +
             FormatSigned(connection_.node_->Sends().Pending()) + "/" +
             FormatSigned(connection_.node_->PendingReads.load()));
}

}  // namespace transport
