#pragma once
// One HTTP or HTTPS transfer into an open file over libcurl: at most 10
// redirects, to http and https only; certificates verified; an HTTP error
// status fails. Cancel, from any thread, ends the transfer at once.
#include <curl/curl.h>

#include <atomic>
#include <string>

namespace fnk::tools {

class CurlTransfer {
 public:
  CurlTransfer();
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

  std::atomic<bool> cancelled_{false};
  CURLM* multi_ = nullptr;
  int fd_ = -1;
};

}  // namespace fnk::tools
