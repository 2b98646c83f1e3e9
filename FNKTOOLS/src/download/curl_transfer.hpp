#pragma once
// One HTTP or HTTPS transfer into an open file over libcurl: at most 10
// redirects, to http and https only; certificates verified; an HTTP error
// status fails; a transfer that moves no byte for the stall time (the
// connect included) fails. Cancel, from any thread, ends the transfer at
// once. The body has no size limit of its own.
#include <curl/curl.h>

#include <atomic>
#include <string>

namespace fnk::tools {

// FNKTOOLS_DOWNLOAD_STALL_SECONDS: the longest a transfer may move nothing.
inline constexpr long kDefaultStallSeconds = 60;
// The setting; the default when it is unset or not a number from 1 to 86400.
long StallSecondsFromEnvironment();

class CurlTransfer {
 public:
  explicit CurlTransfer(long stall_seconds = kDefaultStallSeconds);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Fetches the URL into the file; true when the whole body arrived and
  // was written.
  bool Run(const std::string& url, int fd);
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }

 private:
  static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self);
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  long stall_seconds_;
  std::atomic<bool> cancelled_{false};
  CURLM* multi_ = nullptr;
  int fd_ = -1;
};

}  // namespace fnk::tools
