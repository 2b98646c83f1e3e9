/*
 * Node guards its registry with its own mutex and a closed flag, so after Close a caller of
 * Registry gets a throw-away manager instead of a new shared one. PendingSend pairs Begin and End
 * on the node's send counter.
 */
#include "server/node.hpp"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "connection/connection_manager.hpp"
#include "fnk/platform/number_format.hpp"
#include "frame/limits.hpp"

namespace transport {

namespace {

// One week.
constexpr std::uint64_t MaxStallSeconds = 7 * 24 * 3600;

}  // namespace

Node::Node(IncomingQueue& incoming, CheckPortResponseQueue& responses)
    : incoming_(incoming), responses_(responses), stallSeconds_(DefaultStallSeconds) {}

std::shared_ptr<ConnectionManager> Node::Registry() {
  std::lock_guard<std::mutex> lock(registryMutex_);
  // After Close, each call makes a fresh manager that only the caller holds.
  if (closed_) return std::make_shared<ConnectionManager>();
  if (!registry_) registry_ = std::make_shared<ConnectionManager>();
  return registry_;
}

std::shared_ptr<ConnectionManager> Node::CurrentRegistry() {
  std::lock_guard<std::mutex> lock(registryMutex_);
  return registry_;
}

void Node::DropRegistry() {
  std::shared_ptr<ConnectionManager> dropped;
  {
    std::lock_guard<std::mutex> lock(registryMutex_);
    dropped = std::move(registry_);
  }
  // Cleared outside the lock, so tearing down connections cannot block callers of Registry.
  if (dropped) dropped->Clear();
}

void Node::Close() {
  {
    std::lock_guard<std::mutex> lock(registryMutex_);
    // Set before the registry is dropped, so no new shared registry can be made in between.
    closed_ = true;
  }
  encoders_.Clear();
  DropRegistry();
}

std::size_t Node::RegistrySize() {
  std::lock_guard<std::mutex> lock(registryMutex_);
  return registry_ ? registry_->Size() : 0;
}

std::chrono::seconds StallTimeFromEnvironment() {
  const char* text = std::getenv("TRANSPORT_STALL_SECONDS");
  std::uint64_t seconds = 0;
  // A missing, non-numeric or zero value, or one over a week, falls back to the default.
  if (text == nullptr || !fnk::platform::ParseDigits(text, MaxStallSeconds, seconds) || seconds == 0) {
    return std::chrono::seconds(DefaultStallSeconds);
  }
  return std::chrono::seconds(seconds);
}

PendingSend::PendingSend(std::shared_ptr<Node> node) : node_(std::move(node)) {
  node_->Sends().Begin();
}

PendingSend::~PendingSend() {
  // Not queued means the send was given up, so its count ends here; once queued, the connection
  // ends it.
  if (!queued_) node_->Sends().End(1);
}

}  // namespace transport
