#pragma once
// Resolves a peer's address and connects a socket to it: at once on the
// calling thread, or step by step on the socket's I/O context, trying each
// resolved endpoint in turn.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <string>

#include "message/peer_address.hpp"

namespace transport {

class Connector : public std::enable_shared_from_this<Connector> {
 public:
  // Runs one completion of the asynchronous connect (the owner guards it and
  // keeps the socket alive meanwhile).
  using Runner = std::function<void(const std::function<void()>&)>;
  // The end of an asynchronous connect: connected or not, and the name of
  // the endpoint connected to.
  using Done = std::function<void(bool connected, const std::string& peerName)>;

  // Connects on the calling thread; false (after its line) when it fails.
  // *resolved: the address resolved, whether or not a connect succeeded.
  static bool ConnectNow(boost::asio::ip::tcp::socket& socket, const PeerAddress& address,
                         bool* resolved);
  // Returns at once; `done` runs once, through `runner`, on the socket's context.
  static void ConnectAsync(boost::asio::ip::tcp::socket& socket, const PeerAddress& address,
                           Runner runner, Done done);

 private:
  using Endpoints = boost::asio::ip::tcp::resolver::results_type;

  Connector(boost::asio::ip::tcp::socket& socket, const PeerAddress& address, Runner runner,
            Done done);
  void Resolve(bool addressConfigured);
  void HandleResolve(const boost::system::error_code& error, Endpoints endpoints,
                     bool addressConfigured);
  void StartConnect(Endpoints::const_iterator position);
  void HandleConnect(Endpoints::const_iterator position, const boost::system::error_code& error);

  boost::asio::ip::tcp::socket& socket_;
  PeerAddress address_;
  Runner runner_;
  Done done_;
  Endpoints endpoints_;
};

}  // namespace transport
