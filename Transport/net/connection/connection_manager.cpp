/*
 * Keeps a mutex-guarded map from peer address to shared connection, and each method holds the lock
 * for its whole body. Add, Remove and Clear move any entry they drop into a local declared before
 * the lock guard, so the dropped connection is destroyed only after the guard unlocks.
 */
#include "connection/connection_manager.hpp"

#include <utility>

#include "connection/connection.hpp"

namespace transport {

// Connections are released outside the lock: a destructor may log, and the
// last connection may be what keeps this registry's owner alive.
ConnectionManager::~ConnectionManager() = default;

std::shared_ptr<Connection> ConnectionManager::Find(const PeerAddress& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(address);
  // The caller gets its own shared reference, so the connection outlives a later Remove while the
  // caller holds it.
  return it == connections_.end() ? nullptr : it->second;
}

void ConnectionManager::Add(const PeerAddress& address, std::shared_ptr<Connection> connection) {
  std::shared_ptr<Connection> replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  // For a new address operator[] makes an empty slot, so replaced stays empty.
  std::shared_ptr<Connection>& slot = connections_[address];
  replaced = std::move(slot);
  slot = std::move(connection);
}

void ConnectionManager::Remove(const PeerAddress& address, const Connection* connection) {
  std::shared_ptr<Connection> removed;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(address);
  if (it == connections_.end() || it->second.get() != connection) return;
  removed = std::move(it->second);
  connections_.erase(it);
}

std::size_t ConnectionManager::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

void ConnectionManager::Clear() {
  std::map<PeerAddress, std::shared_ptr<Connection>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(connections_);
}

}  // namespace transport
