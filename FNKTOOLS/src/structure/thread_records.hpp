#pragma once
// The registered structure scans and the state of each scan, keyed by
// thread key. Every operation takes the one lock of the lists and finishes
// within that hold; records are copied in and out by value.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fnk/directory/call_cancel.hpp"
#include "structure/directory_node.hpp"

namespace fnk::tools {

// What the host holds of a worker thread: the stop request it honours
// between rows, passes and lines, and the cancel that ends the directory
// call it is in.
struct WorkerControl {
  std::atomic<bool> stop{false};
  std::shared_ptr<directory::CallCancel> cancel = std::make_shared<directory::CallCancel>();

  void Stop() {
    stop = true;
    cancel->Cancel();
  }
};

// The most worker threads alive at once (killed ones count until they end).
inline constexpr std::size_t kMaxLiveWorkers = 64;

enum ThreadState : std::uint32_t { kCreated = 0, kRunning = 1, kDone = 2, kFailed = 4 };

struct ThreadRecord {
  std::shared_ptr<WorkerControl> handle;  // null for a synchronous scan
  std::uint32_t thread_id = 0;
  std::uint32_t state = kCreated;
  std::string result;
};

struct ThreadTraceRecord {
  std::uint32_t thread_id = 0;
  std::uint32_t line_count = 0;
  std::vector<DirectoryNode> nodes;
  // The positions in nodes by the hash of their distinguished names: each
  // name is held once, in its node.
  std::unordered_multimap<std::size_t, std::size_t> listed;
  std::string trace_path;  // empty: no trace file of its own
  std::string output_path;
};

class ThreadRecords {
 public:
  // Appends {handle, id, created, ""} unless the id is registered.
  bool AddThreadRecord(std::shared_ptr<WorkerControl> handle, std::uint32_t id);
  bool IsRegistered(std::uint32_t id) const;
  // When registered: its trace records, then its thread record go.
  void RemoveThread(std::uint32_t id);
  // Stops the worker (when it has a handle: its directory call ends at
  // once) and removes its records; false when the id is not registered.
  bool KillThread(std::uint32_t id);

  bool SetThreadState(std::uint32_t id, std::uint32_t state);
  bool SetThreadResult(std::uint32_t id, const std::string& result);
  // "{{27}}", "{{28}}", the result, "{{" result "}}", or "{{30}}".
  std::string StatusText(std::uint32_t id) const;

  // A fresh record for a registered id (replacing one left by an earlier
  // scan); false when the id is not registered.
  bool BeginThreadTrace(std::uint32_t id, const std::string& trace_path);
  bool SetThreadOutputPath(std::uint32_t id, const std::string& path);
  // Appends the node unless its distinguished name is listed; false when the
  // id has no record (the scan was stopped). *added tells which.
  bool AddThreadNode(std::uint32_t id, DirectoryNode node, bool* added = nullptr);
  // Sorts the nodes and moves them out (the record keeps none); false
  // without a record.
  bool TakeSortedThreadNodes(std::uint32_t id, std::vector<DirectoryNode>& nodes);
  bool SetLineCount(std::uint32_t id, std::uint32_t count);
  bool GetThreadOutput(std::uint32_t id, std::string& path, std::uint32_t& count) const;
  bool GetThreadOutputPath(std::uint32_t id, std::string& path) const;
  bool GetThreadTracePath(std::uint32_t id, std::string& path) const;

  // Worker threads that still run, for the unload and the bound; false
  // (nothing kept) when kMaxLiveWorkers run already.
  bool WorkerStarted(const std::shared_ptr<WorkerControl>& control);
  void WorkerEnded(const std::shared_ptr<WorkerControl>& control);
  // Asks every worker to stop and waits for their end; false when some still
  // run after the bound.
  bool StopWorkers(std::chrono::milliseconds bound);
  // Waits for every worker's end without asking them to stop.
  bool WaitForWorkers(std::chrono::milliseconds bound);

 private:
  ThreadRecord* FindThreadRecord(std::uint32_t id);
  const ThreadRecord* FindThreadRecord(std::uint32_t id) const;
  ThreadTraceRecord* FindThreadTraceRecord(std::uint32_t id);
  const ThreadTraceRecord* FindThreadTraceRecord(std::uint32_t id) const;
  void RemoveLocked(std::uint32_t id);

  mutable std::mutex lock_;
  std::condition_variable workers_ended_;
  std::vector<ThreadRecord> threads_;
  std::vector<ThreadTraceRecord> traces_;
  std::vector<std::shared_ptr<WorkerControl>> workers_;
};

}  // namespace fnk::tools
