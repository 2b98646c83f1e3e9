/*
 * Runs a set of indexed tasks on the calling thread together with helper io_contexts that are
 * picked round-robin. Run posts one shared work state to at most helpersLimit_ contexts. Every
 * participant, the caller included, claims indices from one atomic counter, so each piece goes to
 * whoever reaches it first, and a helper that runs late finds nothing left. The caller then waits
 * until the finished count reaches the number of parts. SetContexts sets the pool and resets the
 * round-robin position.
 */
#include "connection/encode_team.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <utility>

namespace transport {

namespace {

// Held by a shared_ptr captured in posted handlers, so a helper that runs after Run has returned
// still has valid state.
struct Shared {
  Shared(std::size_t count, std::function<void(std::size_t)> work)
      : parts(count), task(std::move(work)) {}

  // Takes pieces until none is left.
  void Work() {
    for (;;) {
      // fetch_add gives each index to exactly one thread; an index at or past parts means the
      // thread has nothing left to claim.
      const std::size_t i = next.fetch_add(1);
      if (i >= parts) return;
      task(i);
      // Only the thread finishing the last piece notifies, and it does so under the mutex, so the
      // waiter cannot miss the wake between its check and its sleep.
      if (done.fetch_add(1) + 1 == parts) {
        std::lock_guard<std::mutex> lock(mutex);
        finished.notify_all();
      }
    }
  }

  const std::size_t parts;
  const std::function<void(std::size_t)> task;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;
};

}  // namespace

void EncodeTeam::SetContexts(std::vector<std::shared_ptr<boost::asio::io_context>> contexts) {
  // hardware_concurrency may return 0, so the max keeps at least one processor; for example, 8
  // processors with 3 contexts give a limit of 3, and 4 processors with 6 contexts give 3.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::lock_guard<std::mutex> lock(mutex_);
  contexts_ = std::move(contexts);
  next_ = 0;
  // The caller is one of the processors.
  helpersLimit_ = std::min<unsigned>(processors - 1, static_cast<unsigned>(contexts_.size()));
}

void EncodeTeam::Run(std::size_t parts, const std::function<void(std::size_t)>& task) {
  if (parts == 0) return;
  std::vector<std::shared_ptr<boost::asio::io_context>> helpers;
  if (parts > 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most parts - 1 helpers are taken because the caller takes a share; for example, 3 parts
    // with a limit of 5 take 2 helpers. With no contexts the limit is 0, so the modulo below never
    // runs.
    const std::size_t count = std::min<std::size_t>(parts - 1, helpersLimit_);
    for (std::size_t i = 0; i < count; ++i) {
      helpers.push_back(contexts_[next_]);
      next_ = (next_ + 1) % contexts_.size();
    }
  }
  if (helpers.empty()) {
    for (std::size_t i = 0; i < parts; ++i) task(i);
    return;
  }
  auto shared = std::make_shared<Shared>(parts, task);
  for (const auto& context : helpers) {
    try {
      boost::asio::post(*context, [shared] { shared->Work(); });
    } catch (...) {
      // The caller runs what no helper takes.
    }
  }
  shared->Work();
  std::unique_lock<std::mutex> lock(shared->mutex);
  // The wait counts finished pieces, not claimed ones, so Run returns only after every helper's
  // task has ended.
  shared->finished.wait(lock, [&] { return shared->done.load() == parts; });
}

}  // namespace transport
