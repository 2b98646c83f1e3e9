#pragma once
// The registry of open connections, keyed by the exact peer address.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "message/peer_address.hpp"

namespace transport {

class Connection;

class ConnectionManager {
 public:
  ~ConnectionManager();
  // The connection registered for the address, or empty.
  std::shared_ptr<Connection> Find(const PeerAddress& address) const;
  // Registers the connection, replacing (not stopping) an earlier one.
  void Add(const PeerAddress& address, std::shared_ptr<Connection> connection);
  // Erases the entry only while it still holds this connection, so a stale
  // connection never unregisters a newer one.
  void Remove(const PeerAddress& address, const Connection* connection);
  std::size_t Size() const;
  // Drops every entry.
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<PeerAddress, std::shared_ptr<Connection>> connections_;
};

}  // namespace transport
