/*
 * Runs structure scans either in the calling thread or on worker threads, and reports and stops
 * them through the shared thread records. StartStructureThread reserves a worker slot and
 * registers the key, then launches StructureThreadProc. That worker runs a StructureScan and
 * stores its result and final state under the key. Status, kill and stop calls go straight to the
 * records.
 */
#include "structure/structure_threads.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "fnk/platform/quiet_sigpipe.hpp"
#include "core/tools_context.hpp"
#include "fnk/platform/number_format.hpp"
#include "structure/structure_scan.hpp"
#include "structure/thread_keys.hpp"

namespace fnk::tools {
namespace {

// The status field of "{{status}}{{path}}{{count}}"; empty when the text
// does not have that form.
std::string StatusField(const std::string& result) {
  if (result.compare(0, 2, "{{") != 0) return {};
  // "{{0}}{{/t/x}}{{3}}" gives "0"; "abc" gives "".
  std::size_t end = result.find('}', 2);
  return end == std::string::npos ? std::string() : result.substr(2, end - 2);
}

bool LaunchDetached(std::function<void()> job) {
  try {
    // The std::thread constructor throws system_error when no thread can be started.
    std::thread(std::move(job)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void StructureThreadProc(ToolsContext& context, std::shared_ptr<ThreadRecords> records,
                         std::shared_ptr<WorkerControl> control, std::uint32_t id, const std::string& domain_text,
                         const std::string& temp_folder) {
  platform::BlockSigpipeOnThisThread();
  // Binding the worker's cancel token lets a kill end a directory call that is in progress.
  directory::CallCancel::Scope cancel(control->cancel);  // a kill ends the directory call
  SetCurrentThreadKey(id, true);
  try {
    records->SetThreadState(id, kRunning);
    std::string result = StructureScan(context, id, temp_folder, control).GetADStructureWithObjectGUID(domain_text);
    records->SetThreadResult(id, result);
    // Only status "0" counts as done; any other status, or an empty result from a stopped scan,
    // counts as failed.
    records->SetThreadState(id, StatusField(result) == "0" ? kDone : kFailed);
  } catch (...) {
    records->SetThreadState(id, kFailed);
  }
  // Always runs last, even after an exception, so the worker slot is freed.
  records->WorkerEnded(control);
}

}  // namespace

std::string RunStructureScan(ToolsContext& context, const std::string& domain_text) {
  // The synchronous scan uses the loading thread's key and a record with no control.
  const std::uint32_t key = context.loading_thread_id;
  ThreadRecords& records = *context.thread_records;
  records.AddThreadRecord(nullptr, key);
  context.GetTempPath();
  std::string result = StructureScan(context, key, context.temp_folder, nullptr).GetADStructureWithObjectGUID(domain_text);
  // The record is removed once the result text is in hand, so the key can be used again.
  records.RemoveThread(key);
  return result;
}

std::string StartStructureThread(ToolsContext& context, const std::string& domain_text,
                                 const ThreadLauncher& launch) {
  std::shared_ptr<ThreadRecords> records = context.thread_records;
  auto control = std::make_shared<WorkerControl>();
  const std::uint32_t id = NextThreadKey();
  context.GetTempPath();
  const std::string temp_folder = context.temp_folder;
  // The slot is reserved before the record is added, so a refused start leaves nothing behind.
  if (!records->WorkerStarted(control)) return "1";  // as many workers alive as there may be
  records->AddThreadRecord(control, id);
  // The records and the control are captured by shared pointer and outlive this call; the context
  // is captured by reference.
  auto job = [&context, records, control, id, domain_text, temp_folder] {
    StructureThreadProc(context, records, control, id, domain_text, temp_folder);
  };
  bool started = false;
  try {
    // A launcher given by the caller replaces the detached std::thread.
    started = launch ? launch(job) : LaunchDetached(job);
  } catch (...) {
    started = false;
  }
  if (!started) {
    // A failed launch undoes both the record and the slot reservation.
    records->RemoveThread(id);
    records->WorkerEnded(control);
    return "1";
  }
  // On success the answer is "0;" followed by the new key.
  return "0;" + platform::FormatUnsigned(id);
}

std::string GetStructureThreadStatus(ToolsContext& context, std::uint32_t id) {
  return context.thread_records->StatusText(id);
}

void KillStructureThread(ToolsContext& context, std::uint32_t id) { context.thread_records->KillThread(id); }

bool StopStructureThreads(ToolsContext& context, std::chrono::milliseconds bound) {
  return context.thread_records->StopWorkers(bound);
}

}  // namespace fnk::tools
