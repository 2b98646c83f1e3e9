#pragma once
// The one background download of the library: a URL fetched on a thread of
// its own into an exclusive temporary file, renamed to "fnk_nv.txt" in the
// temporary folder when it succeeds while it is still the current download.
// Every start and stop begins a new generation; a transfer of an older
// generation changes nothing.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace fnk::tools {

// A transfer that moves no byte for the stall time fails ("2;").

constexpr std::size_t kDownloadTextLimit = 519;
constexpr char kDownloadFileName[] = "fnk_nv.txt";

class DownloadRecord {
 public:
  enum State { kFinished = 0, kStarted = 1, kFailed = 2, kCollected = 3 };

  explicit DownloadRecord(long stall_seconds);
  ~DownloadRecord();  // Shutdown with a bound of two seconds
  DownloadRecord(const DownloadRecord&) = delete;
  DownloadRecord& operator=(const DownloadRecord&) = delete;

  // "0" when the thread was started; "1" when the URL or the target path is
  // longer than 519 characters, the temporary folder is unusable or no
  // thread could be started. A running download is cancelled first.
  std::string Start(const std::string& url, const std::string& temp_folder);
  // "1;" while running; "0;" and the target path once; "2;" once after a
  // failure; "3;" after that or a stop; "" before the thread runs.
  std::string Poll();
  // Cancels a running transfer; the state becomes 3.
  void Stop();
  // Cancels every transfer and waits up to `bound` for their threads.
  // True when all have ended.
  bool Shutdown(std::chrono::milliseconds bound);

  // The state that the record shares with its download threads.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fnk::tools
