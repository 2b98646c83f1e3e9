#include "connection/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "connection/connection_manager.hpp"
#include "connection/connector.hpp"
#include "server/dispatch.hpp"
#include "server/incoming_queue.hpp"
#include "fnk/platform/number_format.hpp"
#include "frame/limits.hpp"
#include "frame/partial_frames.hpp"
#include "log/log.hpp"
#include "server/node.hpp"
#include "codec/payload_codec.hpp"
#include "codec/payload_decoder.hpp"

namespace transport {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using fnk::platform::FormatSigned;
using fnk::platform::FormatUnsigned;

namespace {

constexpr int KeepAliveIdleSeconds = 540;
constexpr int KeepAliveIntervalSeconds = 1;
constexpr int KeepAliveProbes = 10;
// The size of the read buffer.
constexpr std::size_t ReadBufferBytes = 64 * 1024;
// How often a frame in progress and a paused connection are looked at.
constexpr std::chrono::seconds WatchTick{1};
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

// sendfile has no MSG_NOSIGNAL: while it runs, SIGPIPE is blocked on this
// thread, and one that it raised is taken before the mask is restored, so
// the host's handling of SIGPIPE never sees it.
ssize_t SendFileQuietly(int socket, int fd, off_t* offset, std::size_t size) {
  sigset_t pipe;
  sigset_t old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t n = ::sendfile(socket, fd, offset, size);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

}  // namespace

std::shared_ptr<Connection> Connection::Create(asio::io_context& context,
                                               std::shared_ptr<Node> node) {
  return std::shared_ptr<Connection>(new Connection(context, std::move(node)));
}

std::shared_ptr<Connection> Connection::Adopt(asio::io_context& context, tcp::socket accepted,
                                              std::shared_ptr<Node> node) {
  std::shared_ptr<Connection> connection = Create(context, std::move(node));
  const tcp::socket::native_handle_type fd = accepted.release();
  try {
    connection->socket_.assign(tcp::v4(), fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return connection;
}

Connection::Connection(asio::io_context& context, std::shared_ptr<Node> node)
    : watch_(context), context_(context), socket_(context), node_(std::move(node)) {}

template <typename Handler>
void Connection::Guarded(Handler&& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& e) {
    Abandon(e.what());
  } catch (...) {
    Abandon(nullptr);
  }
}

void Connection::Abandon(const char* what) noexcept {
  try {
    LogAddr(0,
            std::string("Error in handling connection!: ") + (what ? what : "other error") + ".",
            address_);
  } catch (...) {
  }
  try {
    Stop();
  } catch (...) {
  }
}

Connection::~Connection() {
  // Frames never written: their sends end here.
  node_->Sends().End(outbox_.Frames() + writing_.Frames());
  Close();
}

// --- set-up ---------------------------------------------------------------

bool Connection::Connect(const PeerAddress& address) {
  bool resolved = false;
  if (!Connector::ConnectNow(socket_, address, &resolved)) {
    if (resolved) address_ = address;
    return false;
  }
  address_ = address;
  return SetKeepAlive();
}

void Connection::ConnectAsync(const PeerAddress& address, Completion completion) {
  auto self = shared_from_this();
  Connector::ConnectAsync(
      socket_, address, [self](const std::function<void()>& step) { self->Guarded(step); },
      [self, address, completion = std::move(completion)](bool connected,
                                                          const std::string& peerName) {
        self->address_ = address;
        if (!connected) {
          completion(false);
          return;
        }
        self->peerName_ = peerName;
        completion(self->SetKeepAlive());
      });
}

bool Connection::SetKeepAlive() {
  boost::system::error_code ec;
  socket_.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) {
    LogAddrCode("Error enabling keep-alive timeouts!", address_, ec);
    Stop();
    return false;
  }
  const int fd = socket_.native_handle();
  const int values[][2] = {{TCP_KEEPIDLE, KeepAliveIdleSeconds},
                           {TCP_KEEPINTVL, KeepAliveIntervalSeconds},
                           {TCP_KEEPCNT, KeepAliveProbes}};
  for (const auto& option : values) {
    if (setsockopt(fd, IPPROTO_TCP, option[0], &option[1], sizeof option[1]) != 0) {
      Log(1, "Error setting timeouts for keep-alive! WSA code: " + FormatSigned(errno));
      return false;
    }
  }
  return true;
}

void Connection::Close() {
  watch_.cancel();
  if (!socket_.is_open()) return;
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  if (ec) {
    LogAddrCode("Error occured when trying to close socket", address_, ec);
  } else {
    LogAddr(2, "Session closed.", address_);
  }
}

void Connection::Stop() {
  if (std::shared_ptr<ConnectionManager> registry = node_->CurrentRegistry()) {
    registry->Remove(address_, this);
  }
  Close();
}

// --- writing --------------------------------------------------------------

void Connection::Send(int, std::string_view tag, const std::shared_ptr<Message>& message,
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
      LogAddr(1, "Error occured while processing send message", address_);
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
      auto self = shared_from_this();
      asio::post(context_, [self] { self->Guarded([&] { self->WriteFrames(); }); });
    }
  } catch (...) {
    LogAddr(1, "Something wrong happens when starting send!", address_);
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
void Connection::WriteFrames() {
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
  const int dropped = writing_.Encode(&node_->Encoders());
  if (dropped > 0) {
    for (int i = 0; i < dropped; ++i) {
      LogAddr(1, "Error occured while processing send message", address_);
    }
    node_->Sends().End(dropped);
  }
  if (writing_.Empty()) {
    writingBytes_ = 0;
    auto self = shared_from_this();
    asio::post(context_, [self] { self->Guarded([&] { self->WriteFrames(); }); });
    return;
  }
  segment_ = 0;
  WriteSegment();
}

// Writes the batch's segments in turn: the buffers of one, then its source
// piece by piece.
void Connection::WriteSegment() {
  const std::vector<FrameBatch::Segment>& segments = writing_.Segments();
  if (segment_ == segments.size()) {
    HandleWrite(boost::system::error_code(), 0);
    return;
  }
  try {
    auto self = shared_from_this();
    asio::async_write(socket_, segments[segment_].buffers,
                      [self](const boost::system::error_code& error, std::size_t written) {
                        self->Guarded([&] {
                          if (error) {
                            self->HandleWrite(error, written);
                          } else if (self->writing_.Segments()[self->segment_].source != nullptr) {
                            self->WritePiece();
                          } else {
                            ++self->segment_;
                            self->WriteSegment();
                          }
                        });
                      });
  } catch (...) {
    LogAddr(1, "Error starting write", address_);
    EndBatch();
    Stop();
    WriteFrames();
  }
}

// The next piece of the segment's source; a source that refuses its payload
// on the way is logged as a payload that cannot be built.
void Connection::WritePiece() {
  PayloadSource& source = *writing_.Segments()[segment_].source;
  const bool refused = source.Refused();
  piece_ = source.Next();
  if (!refused && source.Refused()) LogAddr(1, "Error occured while processing send message", address_);
  if (piece_.size == 0) {
    ++segment_;
    WriteSegment();
  } else if (piece_.fd >= 0) {
    SendFile();
  } else {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(piece_.data, piece_.size),
                      [self](const boost::system::error_code& error, std::size_t written) {
                        self->Guarded([&] {
                          if (error) {
                            self->HandleWrite(error, written);
                          } else {
                            self->WritePiece();
                          }
                        });
                      });
  }
}

// A file piece goes from the page cache to the socket (sendfile), waiting
// whenever the socket is full.
void Connection::SendFile() {
  boost::system::error_code ec;
  socket_.native_non_blocking(true, ec);
  while (!ec && piece_.size > 0) {
    auto offset = static_cast<off_t>(piece_.offset);
    const ssize_t n = SendFileQuietly(socket_.native_handle(), piece_.fd, &offset,
                                      std::min(piece_.size, SendFileBytes));
    if (n > 0) {
      piece_.offset += static_cast<std::uint64_t>(n);
      piece_.size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto self = shared_from_this();
      socket_.async_wait(tcp::socket::wait_write, [self](const boost::system::error_code& error) {
        self->Guarded([&] {
          if (error) {
            self->HandleWrite(error, 0);
          } else {
            self->SendFile();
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

void Connection::HandleWrite(const boost::system::error_code& error, std::size_t) {
  try {
    EndBatch();
    if (error) {
      LogAddrCode("Error in writing message body!", address_, error);
      Stop();
    }
  } catch (...) {
    LogAddr(1, "Something wrong happens when handling write!", address_);
  }
  WriteFrames();
  if (pause_ == Pause::Output && outboxBytes_.load(std::memory_order_relaxed) + writingBytes_ <=
                                     MaxQueuedOutputBytes / 2) {
    ResumeRead();
  }
}

// The sends of the batch end: written, or given up.
void Connection::EndBatch() {
  node_->Sends().End(writing_.Frames());
  writing_.Clear();
  writingBytes_ = 0;
}

// --- reading --------------------------------------------------------------

// Wait until the socket is readable, then read what is there (often several
// frames) into a buffer of the I/O thread, so an idle connection holds no
// read buffer; a body goes on to its decoder from there.
void Connection::StartRead() {
  Guarded([this] { ContinueRead(); });
}

// Goes on where reading stopped: the decoder that waited for memory, the
// bytes put aside, then the socket.
void Connection::ContinueRead() {
  if (decoder_ && decoder_->Blocked()) {
    decoder_->Resume();
    if (PauseForMemory()) return;
    if (reader_.State() == FrameReader::Status::FrameReady && !HandleFrame()) return;
  }
  while (!unread_.empty()) {
    if (PauseForOutput()) return;
    const std::string bytes = std::move(unread_);
    unread_.clear();
    if (Consume(bytes.data(), bytes.size()) != Fed::All) return;
  }
  if (!PauseForOutput()) ArmRead();
}

void Connection::ArmRead() {
  try {
    auto self = shared_from_this();
    socket_.async_wait(tcp::socket::wait_read, [self](const boost::system::error_code& error) {
      self->Guarded([&] { self->HandleReadable(error); });
    });
    ++node_->PendingReads;
  } catch (...) {
    if (reader_.InBody()) LogAddr(1, "Error starting read message body!", address_);
    Stop();
  }
}

bool Connection::OutputOverBound() const {
  return outboxBytes_.load(std::memory_order_relaxed) + writingBytes_ > MaxQueuedOutputBytes;
}

// True (and reading paused) while this connection's queued output is over
// its bound; the write completions resume it.
bool Connection::PauseForOutput() {
  if (!OutputOverBound()) return false;
  pause_ = Pause::Output;
  ArmWatch();
  return true;
}

// A call that resumes reading on the connection's thread, if the connection
// still exists.
std::function<void()> Connection::Resumer() {
  std::weak_ptr<Connection> weak = shared_from_this();
  return [weak] {
    try {
      if (std::shared_ptr<Connection> self = weak.lock()) {
        asio::post(self->context_, [self] { self->Guarded([&] { self->ResumeRead(); }); });
      }
    } catch (...) {
      Log(0, "Error in handling connection!: reading not resumed.");
    }
  };
}

// True (and reading paused) while the incoming queue is over its bound.
bool Connection::PauseForQueue() {
  if (!node_->Incoming().PauseIfFull(Resumer())) return false;
  pause_ = Pause::Queue;
  ArmWatch();
  return true;
}

// True (and reading paused) while the decoder waits for memory that
// unfinished frames hold; false once it goes on.
bool Connection::PauseForMemory() {
  while (decoder_ && decoder_->Blocked()) {
    if (PartialFrameMemory().WaitForRoom(decoder_->Wanted(), Resumer())) {
      pause_ = Pause::Memory;
      ArmWatch();
      return true;
    }
    decoder_->Resume();
  }
  return false;
}

void Connection::ResumeRead() {
  if (pause_ == Pause::None || ended_ || !socket_.is_open()) return;
  pause_ = Pause::None;
  lastProgress_ = std::chrono::steady_clock::now();
  ContinueRead();
}

void Connection::HandleReadable(const boost::system::error_code& error) {
  thread_local std::vector<char> buffer(ReadBufferBytes);
  if (ended_) {
    --node_->PendingReads;
    return;
  }
  // While message frames would wait, a header is read alone: what follows
  // it stays with the peer.
  std::size_t want = buffer.size();
  if (!reader_.InBody() && reader_.HeaderMissing() > 0 && node_->Incoming().OverBound()) {
    want = reader_.HeaderMissing();
  }
  boost::system::error_code ec = error;
  std::size_t received = 0;
  if (!ec) {
    socket_.non_blocking(true, ec);
    if (!ec) received = socket_.read_some(asio::buffer(buffer.data(), want), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      --node_->PendingReads;
      ArmRead();
      return;
    }
  }
  if (reader_.InBody()) {
    HandleReadBody(ec, received, buffer.data());
  } else {
    HandleReadHeader(ec, received, buffer.data());
  }
}

void Connection::HandleReadHeader(const boost::system::error_code& error, std::size_t received,
                                  const char* data) {
  --node_->PendingReads;
  if (error) {
    if (peerName_.empty()) {
      LogAddrCode("Error in reading header!", address_, error);
    } else {
      LogAddrCode("Error in reading header! host = " + peerName_ + ".", address_, error);
    }
    LogConnections();
    Stop();
    return;
  }
  if (Consume(data, received) == Fed::All) ContinueRead();
}

void Connection::HandleReadBody(const boost::system::error_code& error, std::size_t received,
                                const char* data) {
  --node_->PendingReads;
  if (error) {
    LogAddrCode("Error in reading!", address_, error);
    Stop();
    return;
  }
  if (Consume(data, received) == Fed::All) ContinueRead();
}

// Feeds the one frame reader; a body goes through the frame's decoder as it
// arrives and is never held whole. Bytes that must wait go to unread_.
Connection::Fed Connection::Consume(const char* data, std::size_t size) {
  while (size > 0) {
    FrameReader::Status status = reader_.State();
    std::string_view body;
    if (!reader_.InBody()) {
      // The header, and nothing beyond it until the frame may start.
      const std::size_t used = reader_.FeedStreamed(data, std::min(size, reader_.HeaderMissing()), status, body);
      data += used;
      size -= used;
      Progress();
      if (status == FrameReader::Status::BadHeader) {
        LogAddr(1, "Error accepting header! Got " + EscapeForLog(reader_.HeaderText()), address_);
        Stop();
        return Fed::Stopped;
      }
      if (reader_.HeaderMissing() > 0) continue;
    }
    if (!OpenFrame()) {
      unread_.assign(data, size);
      return Fed::Paused;
    }
    if (reader_.InBody()) {
      const std::size_t used = reader_.FeedStreamed(data, size, status, body);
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
bool Connection::OpenFrame() {
  if (decoder_) return true;
  const bool message = reader_.Tag() == MessageTag;
  if (message && PauseForQueue()) return false;
  // A technical frame carries a CheckPort text: its body stays small.
  decoder_ = std::make_unique<PayloadDecoder>(message ? FileSink::Disk : FileSink::Discard,
                                              &PartialFrameMemory(),
                                              message ? MaxBodyBytes : MaxTechnicalBodyBytes);
  return true;
}

// Dispatches the complete frame; false when the connection was stopped.
bool Connection::HandleFrame() {
  const std::string tag(reader_.Tag());
  const std::unique_ptr<PayloadDecoder> decoder = std::move(decoder_);
  reader_.Reset();
  try {
    ProcessIncoming(tag, decoder->Finish(), shared_from_this(), address_, node_);
  } catch (const std::exception& e) {
    Log(1, "Error in parsing incoming message!: " + EscapeForLog(e.what()) + ".");
  } catch (...) {
    Log(1, "Error in parsing incoming message!: other error.");
  }
  return socket_.is_open();
}

// Bytes of a frame came: its stall time starts again.
void Connection::Progress() {
  lastProgress_ = std::chrono::steady_clock::now();
  ArmWatch();
}

void Connection::ArmWatch() {
  if (watching_) return;
  auto self = shared_from_this();
  watch_.expires_after(WatchTick);
  watch_.async_wait([self](const boost::system::error_code& error) {
    self->Guarded([&] { self->HandleWatch(error); });
  });
  watching_ = true;
}

// Once a second while a frame is in progress or reading is paused.
void Connection::HandleWatch(const boost::system::error_code& error) {
  watching_ = false;
  if (error || ended_ || !socket_.is_open()) return;
  if (pause_ != Pause::None && PeerGone()) return;
  const bool inFrame = reader_.Started();
  // A frame that waits for the host to take received messages is not stalled.
  if (inFrame && pause_ != Pause::Queue &&
      std::chrono::steady_clock::now() - lastProgress_ >= node_->StallTime()) {
    LogAddr(1, "Incoming message dropped: no progress for " +
                   FormatUnsigned(static_cast<std::uint64_t>(node_->StallTime().count())) + " seconds!",
            address_);
    EndFrame();
    return;
  }
  if (inFrame || pause_ != Pause::None) ArmWatch();
}

// While reading waits: true (and the connection closed) when the peer has
// closed or reset it before the frame in progress could complete.
bool Connection::PeerGone() {
  const int fd = socket_.native_handle();
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0 || available < 0) available = 0;
  const std::uint64_t have = unread_.size() + static_cast<std::uint64_t>(available);
  std::uint64_t need = reader_.InBody() ? reader_.BodyMissing() : reader_.HeaderMissing();
  if (reader_.State() == FrameReader::Status::FrameReady) need = 0;
  if (need == 0 || have >= need) return false;  // what came completes it
  int code = 0;
  socklen_t length = sizeof code;
  boost::system::error_code error = asio::error::eof;
  if ((p.revents & POLLERR) != 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) == 0 && code != 0) {
    error = boost::system::error_code(code, boost::system::system_category());
  }
  if (reader_.InBody()) {
    LogAddrCode("Error in reading!", address_, error);
  } else {
    LogAddrCode("Error in reading header!", address_, error);
    LogConnections();
  }
  EndFrame();
  return true;
}

// Ends the connection with its frame in progress, giving back at once what
// the frame held.
void Connection::EndFrame() {
  ended_ = true;
  pause_ = Pause::None;
  decoder_.reset();
  reader_.Reset();
  std::string().swap(unread_);
  Stop();
}

void Connection::LogConnections() {
  Log(1, "Connections " + FormatUnsigned(node_->RegistrySize()) + "/" +
             FormatSigned(node_->Sends().Pending()) + "/" + FormatSigned(node_->PendingReads.load()));
}

}  // namespace transport
