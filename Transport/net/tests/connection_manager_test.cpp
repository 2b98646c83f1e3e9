/*
 * Exercises ConnectionManager as a registry of connections keyed by peer address, and the registry
 * a Node builds on demand. Addresses match exactly, so a host name and a numeric address are
 * separate keys, as are two ports on one host. A stale connection removing itself must leave a
 * newer entry for the same address in place.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "server/check_port_response_queue.hpp"
#include "connection/connection.hpp"
#include "connection/connection_manager.hpp"
#include "server/incoming_queue.hpp"
#include "server/node.hpp"

namespace transport {
namespace {

// The io_context is never run, so connections are created but never do I/O. Only the registry
// bookkeeping is tested.
struct Registry : testing::Test {
  boost::asio::io_context context;
  IncomingQueue incoming;
  CheckPortResponseQueue responses;
  std::shared_ptr<Node> node = std::make_shared<Node>(incoming, responses);
  ConnectionManager registry;
  PeerAddress address{"127.0.0.1", 5000};
};

TEST_F(Registry, AddReplacesAndFindIsExact) {
  auto first = Connection::Create(context, node);
  auto second = Connection::Create(context, node);
  registry.Add(address, first);
  registry.Add(address, second);
  EXPECT_EQ(registry.Find(address), second);
  EXPECT_EQ(registry.Find(PeerAddress("localhost", 5000)), nullptr);
  EXPECT_EQ(registry.Find(PeerAddress("127.0.0.1", 5001)), nullptr);
  EXPECT_EQ(registry.Size(), 1u);
}

// A stale connection that stops must not unregister the newer one.
TEST_F(Registry, RemoveErasesOnlyItsOwnEntry) {
  auto stale = Connection::Create(context, node);
  auto live = Connection::Create(context, node);
  registry.Add(address, stale);
  registry.Add(address, live);
  registry.Remove(address, stale.get());
  EXPECT_EQ(registry.Find(address), live);
  registry.Remove(address, live.get());
  EXPECT_EQ(registry.Find(address), nullptr);
  // Removing an entry that is already gone changes nothing, and the size stays at zero.
  registry.Remove(address, live.get());
  EXPECT_EQ(registry.Size(), 0u);
}

TEST_F(Registry, NodeMakesRegistryOnFirstUseAndDropsIt) {
  EXPECT_EQ(node->CurrentRegistry(), nullptr);
  auto made = node->Registry();
  EXPECT_EQ(node->Registry(), made);
  made->Add(address, Connection::Create(context, node));
  EXPECT_EQ(node->RegistrySize(), 1u);
  // DropRegistry empties the registry it lets go of, and the next Registry call builds a new one.
  node->DropRegistry();
  EXPECT_EQ(made->Size(), 0u);
  EXPECT_NE(node->Registry(), made);
  node->Close();
  EXPECT_NE(node->Registry(), node->Registry());  // nothing is kept after Close
  EXPECT_EQ(node->RegistrySize(), 0u);
}

}  // namespace
}  // namespace transport
