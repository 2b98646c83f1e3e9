#pragma once
// Spreads independent pieces of work (the encoding of the frames of one
// batch) over the I/O threads of a transport; the calling thread takes its
// share. A piece that no other thread has started by the time the caller
// runs out of work is run by the caller, so a busy or stopped context never
// holds a batch up.
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace transport {

class EncodeTeam {
 public:
  // The contexts whose threads may help; none: the caller does all.
  void SetContexts(std::vector<std::shared_ptr<boost::asio::io_context>> contexts);
  void Clear() { SetContexts({}); }

  // Runs task(0) ... task(parts - 1), each once, and returns when all have
  // run. The task must not throw.
  void Run(std::size_t parts, const std::function<void(std::size_t)>& task);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<boost::asio::io_context>> contexts_;
  std::size_t next_ = 0;
  unsigned helpersLimit_ = 0;
};

}  // namespace transport
