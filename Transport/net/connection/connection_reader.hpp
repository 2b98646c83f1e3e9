#pragma once
// The reading half of a Connection: frames one after the other, each body
// going through its decoder as it arrives. Reading pauses while the
// connection's queued output is over its bound, before the body of a message
// frame while the incoming queue is over its bound (technical frames are
// still read and answered), and inside a message frame while unfinished
// frames hold all the memory they may; it resumes by itself. A frame that
// gets no byte for the node's stall time is ended, and a paused connection
// whose peer has gone before its frame could complete is closed.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "frame/frame_header.hpp"

namespace transport {

class Connection;
class PayloadDecoder;

class ConnectionReader {
 public:
  ConnectionReader(Connection& connection, boost::asio::io_context& context);
  ~ConnectionReader();
  ConnectionReader(const ConnectionReader&) = delete;
  ConnectionReader& operator=(const ConnectionReader&) = delete;

  // Starts (or goes on) reading; on the connection's thread.
  void Start();
  // The queued output is down to half its bound.
  void OutputDrained();
  // The connection closes: no more looking at it.
  void Cancel();

 private:
  // Why reading waits, and who resumes it.
  enum class Pause { None, Output, Queue, Memory };
  // What became of received bytes.
  enum class Fed { All, Paused, Stopped };

  void ContinueRead();
  void ArmRead();
  bool OutputOverBound() const;
  bool PauseForOutput();
  bool PauseForQueue();
  bool PauseForMemory();
  void ResumeRead();
  std::function<void()> Resumer();
  void HandleReadable(const boost::system::error_code& error);
  // `data` holds the bytes received.
  void HandleReadHeader(const boost::system::error_code& error, std::size_t received,
                        const char* data);
  void HandleReadBody(const boost::system::error_code& error, std::size_t received,
                      const char* data);
  // Takes received bytes; what waits is kept in unread_.
  Fed Consume(const char* data, std::size_t size);
  bool OpenFrame();
  bool HandleFrame();
  void Progress();
  void ArmWatch();
  void HandleWatch(const boost::system::error_code& error);
  bool PeerGone();
  void EndFrame();
  void LogConnections();

  Connection& connection_;
  FrameReader frame_;                        // the current frame's header
  std::unique_ptr<PayloadDecoder> decoder_;  // the current frame's body
  Pause pause_ = Pause::None;
  // Bytes read but not yet taken because reading paused on the way.
  std::string unread_;
  // Watches a frame in progress for stalls and a paused connection for its
  // peer's close.
  boost::asio::steady_timer watch_;
  bool watching_ = false;
  std::chrono::steady_clock::time_point lastProgress_{};
  // The connection was ended here: completions aborted by that are quiet.
  bool ended_ = false;
};

}  // namespace transport
