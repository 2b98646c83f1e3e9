/*
 * Keeps one Shared block that the record and every detached download thread hold through
 * shared_ptr, so a thread may outlive the record. Start, Stop and Shutdown each bump generation
 * under the lock. A thread compares its job's generation before it touches running or state, so a
 * superseded thread changes nothing. Each thread writes into an mkostemp file in the folder and
 * renames it onto the target only while it is current. The live set lets Shutdown cancel every
 * thread and wait for it.
 */
#include "download/download_record.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "download/curl_transfer.hpp"

namespace fnk::tools {

struct DownloadRecord::Shared {
  long stall_seconds = 0;
  std::mutex lock;
  std::condition_variable thread_ended;
  // kFinished with an empty target is how Poll recognises that no download has run.
  int state = kFinished;
  bool running = false;
  std::string url;
  std::string target;
  // Stamped on each Job; a thread acts on the shared state only while its stamp still matches.
  std::uint64_t generation = 0;
  // The transfer of the latest Start, kept so the next Start or Stop can cancel it.
  std::shared_ptr<CurlTransfer> current;
  std::set<std::shared_ptr<CurlTransfer>> live;  // transfers whose threads have not ended
};

namespace {

struct Job {
  std::uint64_t generation;
  std::string url;
  std::string target;
  std::string folder;
};

void DownloadThreadProc(std::shared_ptr<DownloadRecord::Shared> shared, std::shared_ptr<CurlTransfer> transfer,
                        Job job);

}  // namespace

DownloadRecord::DownloadRecord(long stall_seconds) : shared_(std::make_shared<Shared>()) {
  shared_->stall_seconds = stall_seconds;
}

DownloadRecord::~DownloadRecord() { Shutdown(std::chrono::seconds(2)); }

std::string DownloadRecord::Start(const std::string& url, const std::string& temp_folder) {
  std::string target = temp_folder + kDownloadFileName;
  // The refusal happens before any shared state changes, so a refused start leaves the previous
  // answer in place. The target is the folder plus the 10 characters of "fnk_nv.txt", so a folder
  // of 510 characters or more is refused.
  if (url.size() > kDownloadTextLimit || temp_folder.empty() || target.size() > kDownloadTextLimit) return "1";
  auto transfer = std::make_shared<CurlTransfer>(shared_->stall_seconds);
  std::lock_guard<std::mutex> hold(shared_->lock);
  // The old thread will see a newer generation and leave state alone.
  if (shared_->current) shared_->current->Cancel();
  shared_->current.reset();
  Job job{++shared_->generation, url, target, temp_folder};
  shared_->url = url;
  shared_->target = target;
  shared_->running = false;
  // Until the thread takes the lock, Poll falls to its default branch and answers "".
  shared_->state = kStarted;
  try {
    std::thread(DownloadThreadProc, shared_, transfer, std::move(job)).detach();
  } catch (const std::system_error&) {
    return "1";
  }
  // Start still holds the lock the thread needs at its end, so the thread cannot erase itself from
  // live before it has been inserted.
  shared_->current = transfer;
  shared_->live.insert(transfer);
  return "0";
}

std::string DownloadRecord::Poll() {
  std::lock_guard<std::mutex> hold(shared_->lock);
  if (shared_->running) return "1;";
  switch (shared_->state) {
    // Each end answer is given once: kFinished and kFailed become kCollected and clear the target.
    case kFinished: {
      if (shared_->target.empty()) return "1;";  // no download has finished
      std::string answer = "2;";
      // A finished file that can no longer be opened is reported as "2;".
      if (FILE* file = std::fopen(shared_->target.c_str(), "r")) {
        std::fclose(file);
        answer = "0;" + shared_->target;
      }
      shared_->target.clear();
      shared_->state = kCollected;
      return answer;
    }
    case kFailed:
      shared_->target.clear();
      shared_->state = kCollected;
      return "2;";
    case kCollected:
      shared_->target.clear();
      return "3;";
    default:
      return "";
  }
}

void DownloadRecord::Stop() {
  std::lock_guard<std::mutex> hold(shared_->lock);
  if (shared_->current) shared_->current->Cancel();
  shared_->current.reset();
  // The cancelled thread's end is ignored. Poll answers "3;" at once, without waiting for the
  // thread.
  ++shared_->generation;
  shared_->running = false;
  shared_->target.clear();
  shared_->state = kCollected;
}

bool DownloadRecord::Shutdown(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(shared_->lock);
  ++shared_->generation;
  shared_->current.reset();
  for (const auto& transfer : shared_->live) transfer->Cancel();
  // wait_for releases the lock while waiting; each ending thread erases itself from live and
  // notifies. The result is false if any thread remains after the bound.
  return shared_->thread_ended.wait_for(hold, bound, [&] { return shared_->live.empty(); });
}

namespace {

void DownloadThreadProc(std::shared_ptr<DownloadRecord::Shared> shared, std::shared_ptr<CurlTransfer> transfer,
                        Job job) {
  // A server that closes its end never raises SIGPIPE in the host.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask applies only to this thread.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    // A thread that is already superseded does not mark the download as running.
    if (job.generation == shared->generation) {
      shared->running = true;
      shared->state = DownloadRecord::kStarted;
    }
  }
  std::string temporary = job.folder + "fnk_nv.XXXXXX";
  // mkostemp creates a new, uniquely named file; its "fnk_nv." prefix differs from the final name.
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  bool ok = false;
  if (fd >= 0) {
    try {
      // Run's exceptions are caught so the detached thread never escapes with one.
      ok = transfer->Run(job.url, fd);
    } catch (...) {
      ok = false;
    }
    // The descriptor is closed even after a failed Run, and a failed close also counts as failure.
    ok = ::close(fd) == 0 && ok;
  }
  std::lock_guard<std::mutex> hold(shared->lock);
  // A cancelled transfer counts as stale even when the generation still matches.
  bool current = job.generation == shared->generation && !transfer->Cancelled();
  if (current) {
    // The rename and the state change happen under one lock, so a poll sees the file and kFinished
    // together.
    ok = ok && std::rename(temporary.c_str(), job.target.c_str()) == 0;
    shared->state = ok ? DownloadRecord::kFinished : DownloadRecord::kFailed;
    shared->running = false;
    shared->current.reset();
  }
  // The temporary file is removed unless it became the target.
  if (fd >= 0 && !(current && ok)) ::unlink(temporary.c_str());
  // Dropping the set's reference and notifying lets Shutdown stop waiting.
  shared->live.erase(transfer);
  shared->thread_ended.notify_all();
}

}  // namespace
}  // namespace fnk::tools
