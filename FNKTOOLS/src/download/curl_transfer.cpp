/*
 * Fetches one URL per Run through a libcurl multi handle, so that Cancel can wake the wait loop
 * from another thread. The body goes straight to the caller's file descriptor through Write. Write
 * and Progress both return a stop value once cancelled_ is set. The stall time comes from the
 * environment or the default, and curl_global_init runs once per process.
 */
#include "download/curl_transfer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace fnk::tools {
namespace {

std::once_flag g_curl_init;

// Loops until every byte is written. A short write advances the pointer and EINTR retries; any
// other error, or a write of zero, fails.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

// Takes only a whole decimal number from 1 to 86400. "30" gives 30, while "30s", "0", "" or
// "90000" give 60.
long StallSecondsFromEnvironment() {
  const char* text = std::getenv("FNKTOOLS_DOWNLOAD_STALL_SECONDS");
  if (!text || !*text) return kDefaultStallSeconds;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= 1 && value <= 86400 ? value : kDefaultStallSeconds;
}

CurlTransfer::CurlTransfer(long stall_seconds) : stall_seconds_(stall_seconds) {
  // A null multi_ makes every later Run return false.
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
}

CurlTransfer::~CurlTransfer() {
  if (multi_) curl_multi_cleanup(multi_);
}

// The flag is set before the wakeup, so curl_multi_poll returns at once and the loop in Run sees
// the flag instead of sleeping out its 1000 ms.
void CurlTransfer::Cancel() {
  cancelled_.store(true);
  if (multi_) curl_multi_wakeup(multi_);
}

// Returning 0 instead of size * count makes libcurl abort with a write error. A cancel or a failed
// disk write therefore stops the transfer.
std::size_t CurlTransfer::Write(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  if (transfer->Cancelled() || !WriteAll(transfer->fd_, data, size * count)) return 0;
  return size * count;
}

// A non-zero return aborts the transfer, which also catches a cancel while no data flows.
int CurlTransfer::Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<CurlTransfer*>(self)->Cancelled() ? 1 : 0;
}

bool CurlTransfer::Run(const std::string& url, int fd) {
  if (!multi_ || cancelled_.load()) return false;
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  fd_ = fd;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Both the first URL and every redirect target are held to http and https.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // An HTTP status of 400 or more counts as a failure.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Less than a byte a second over the stall time ends the transfer; so
  // does a connect that takes that long.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall_seconds_);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, stall_seconds_);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::Write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

  bool ok = false;
  if (curl_multi_add_handle(multi_, easy) == CURLM_OK) {
    int running = 1;
    // Each turn performs, then polls for up to a second. The loop stops when the handle ends, on a
    // multi error, or on cancel.
    while (running && !cancelled_.load()) {
      if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
      if (running && curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    // The result comes only from this handle's DONE message. When the loop ended early there is
    // none, and ok stays false.
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) ok = message->data.result == CURLE_OK;
    }
    curl_multi_remove_handle(multi_, easy);
  }
  curl_easy_cleanup(easy);
  // A cancel that lands after a good end still answers false.
  return ok && !cancelled_.load();
}

}  // namespace fnk::tools
