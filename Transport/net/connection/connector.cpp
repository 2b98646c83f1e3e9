/*
 * Resolves a peer's host and port into TCP endpoints and connects a socket to the first endpoint
 * that accepts, either blocking in ConnectNow or as a chain of asynchronous steps. The
 * asynchronous path keeps one Connector alive by capturing shared_from_this in every handler. The
 * chain runs ConnectAsync, then Resolve and HandleResolve when the host is not an IPv4 literal,
 * then StartConnect and HandleConnect once per endpoint until one connects or the list ends. Each
 * completion runs inside runner_, and the chain ends in done_. Both paths retry a host_not_found
 * resolve once without the address-configured flag.
 */
#include "connection/connector.hpp"

#include <boost/asio/post.hpp>

#include <utility>
#include <vector>

#include <fnk/platform/number_format.hpp>

#include "log/log.hpp"

namespace transport {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using fnk::platform::FormatUnsigned;

bool Connector::ConnectNow(tcp::socket& socket, const PeerAddress& address, bool* resolved) {
  *resolved = false;
  const std::string service = FormatUnsigned(address.port);
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  // Fails and sets ec for a host name, which sends the host to the resolver instead.
  asio::ip::address_v4 numeric = asio::ip::make_address_v4(address.host, ec);
  if (!ec) {
    endpoints.emplace_back(numeric, address.port);
  } else {
    tcp::resolver resolver(socket.get_executor());
    tcp::resolver::results_type results =
        resolver.resolve(address.host, service, tcp::resolver::address_configured, ec);
    if (ec == asio::error::host_not_found) {
      // A host with only a loopback interface gets nothing with AI_ADDRCONFIG.
      results = resolver.resolve(address.host, service, tcp::resolver::flags(), ec);
    }
    if (ec) {
      LogAddrCode("Error resolving address!", address, ec);
      return false;
    }
    // Resolved entries are copied into the same vector the numeric branch fills, so both branches
    // share one connect loop.
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  *resolved = true;
  // Starts as host_not_found so that an empty endpoint list still counts as a failure and is
  // logged.
  boost::system::error_code last = asio::error::host_not_found;
  for (const tcp::endpoint& endpoint : endpoints) {
    boost::system::error_code ignored;
    // Each attempt starts from a closed socket because an earlier failed attempt may have left it
    // open; close errors are ignored.
    socket.close(ignored);
    socket.connect(endpoint, last);
    // The first success ends the loop with last cleared; otherwise last holds the error of the
    // final endpoint tried.
    if (!last) break;
  }
  if (last) {
    LogAddrCode("Error occured when trying to connect.", address, last);
    boost::system::error_code ignored;
    socket.close(ignored);
    return false;
  }
  return true;
}

// Private, so only ConnectAsync creates a Connector, always inside a shared_ptr, which
// shared_from_this requires.
Connector::Connector(tcp::socket& socket, const PeerAddress& address, Runner runner, Done done)
    : socket_(socket), address_(address), runner_(std::move(runner)), done_(std::move(done)) {}

void Connector::ConnectAsync(tcp::socket& socket, const PeerAddress& address, Runner runner,
                             Done done) {
  std::shared_ptr<Connector> connector(
      new Connector(socket, address, std::move(runner), std::move(done)));
  boost::system::error_code ec;
  asio::ip::address_v4 numeric = asio::ip::make_address_v4(address.host, ec);
  if (ec) {
    connector->Resolve(true);
    return;
  }
  // Wraps the single numeric endpoint in a results_type together with the host text and port text,
  // so HandleConnect can report host_name() here just as it does for resolved entries.
  connector->endpoints_ = Endpoints::create(tcp::endpoint(numeric, address.port), address.host,
                                            FormatUnsigned(address.port));
  // The first connect is posted, so ConnectAsync returns before any step runs, and the step goes
  // through runner_ like every later one.
  asio::post(socket.get_executor(), [connector] {
    connector->runner_([&] { connector->StartConnect(connector->endpoints_.begin()); });
  });
}

void Connector::Resolve(bool addressConfigured) {
  auto self = shared_from_this();
  // The resolver is held by a shared_ptr that the handler captures, so it lives until its own
  // completion runs; only IPv4 results are asked for.
  auto resolver = std::make_shared<tcp::resolver>(socket_.get_executor());
  resolver->async_resolve(
      tcp::v4(), address_.host, FormatUnsigned(address_.port),
      addressConfigured ? tcp::resolver::address_configured : tcp::resolver::flags(),
      [self, resolver, addressConfigured](const boost::system::error_code& error,
                                          Endpoints results) {
        self->runner_([&] { self->HandleResolve(error, std::move(results), addressConfigured); });
      });
}

void Connector::HandleResolve(const boost::system::error_code& error, Endpoints endpoints,
                              bool addressConfigured) {
  // The retry passes false, so a second host_not_found falls through to the error branch below
  // instead of looping.
  if (error == asio::error::host_not_found && addressConfigured) {
    // A host with only a loopback interface gets nothing with AI_ADDRCONFIG.
    Resolve(false);
    return;
  }
  // An empty result without an error is logged as host_not_found.
  if (error || endpoints.empty()) {
    LogAddrCode("Error resolving address!", address_,
                error ? error : boost::system::error_code(asio::error::host_not_found));
    done_(false, std::string());
    return;
  }
  // Stored in the member so the iterators handed along the connect chain stay valid for as long as
  // the Connector lives.
  endpoints_ = std::move(endpoints);
  StartConnect(endpoints_.begin());
}

void Connector::StartConnect(Endpoints::const_iterator position) {
  boost::system::error_code ignored;
  socket_.close(ignored);
  auto self = shared_from_this();
  socket_.async_connect(position->endpoint(),
                        [self, position](const boost::system::error_code& error) {
                          self->runner_([&] { self->HandleConnect(position, error); });
                        });
}

void Connector::HandleConnect(Endpoints::const_iterator position,
                              const boost::system::error_code& error) {
  if (error) {
    auto next = std::next(position);
    // A failed endpoint moves the chain on to the next one; only the last failure is logged and
    // reported.
    if (next != endpoints_.end()) {
      StartConnect(next);
      return;
    }
    LogAddrCode("Error occured when trying to connect.", address_, error);
    boost::system::error_code ignored;
    socket_.close(ignored);
    done_(false, std::string());
    return;
  }
  // The name reported is the entry's host name, which for a numeric address is the host text as
  // given.
  done_(true, position->host_name());
}

}  // namespace transport
