#pragma once
// The service manager's notification socket (the sd_notify datagram protocol).
#include <optional>
#include <string>
#include <string_view>

namespace fnk::service {

class NotifySocket {
 public:
  // The socket named by NOTIFY_SOCKET: a path, or "@" and an abstract name. None when the
  // variable is unset or names no usable address.
  static std::optional<NotifySocket> FromEnvironment();
  static std::optional<NotifySocket> FromAddress(std::string_view address);

  NotifySocket(NotifySocket&& other) noexcept;
  NotifySocket& operator=(NotifySocket&& other) noexcept;
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  ~NotifySocket();

  // One datagram of newline-separated assignments ("READY=1\nSTATUS=...").
  bool Send(std::string_view state) const;

 private:
  NotifySocket(int fd, std::string address);
  int fd_ = -1;
  std::string address_;
};

}  // namespace fnk::service
