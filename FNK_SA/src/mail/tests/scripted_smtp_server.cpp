#include "scripted_smtp_server.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fnk::sa::test {

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<std::string> replies, BeforeReply before_reply)
    : replies_(std::move(replies)), before_reply_(std::move(before_reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. If any of
  // these calls fails, port_ stays 0 and no thread starts.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::pipe(wake_) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  // Wakes any pending poll; without it the join below could wait forever on a client that never
  // speaks.
  if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::vector<std::string> ScriptedSmtpServer::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScriptedSmtpServer::Run() {
  pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  // Serves only the first connection; a wake byte before a client arrives ends the thread.
  if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  Serve(fd);
  ::close(fd);
}

void ScriptedSmtpServer::Serve(int fd) {
  std::string pending;
  bool in_data = false;
  for (std::size_t step = 0; step < replies_.size(); ++step) {
    if (replies_[step] == kStall) {
      pollfd wake{wake_[0], POLLIN, 0};
      ::poll(&wake, 1, -1);
      return;
    }
    // Step 0 is the greeting, so nothing is read before it.
    if (step > 0) {
      // Wait for one command line, or the whole message after DATA.
      const std::string end = in_data ? "\r\n.\r\n" : "\r\n";
      std::size_t at;
      while ((at = pending.find(end)) == std::string::npos) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      std::string item = pending.substr(0, at);
      pending.erase(0, at + end.size());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(in_data ? "DATA:" + item : item);
      }
      // The message is read only after DATA got a reply starting with 354, and after it in_data
      // goes back to false.
      in_data = !in_data && item == "DATA" && replies_[step].rfind("354", 0) == 0;
    }
    std::string reply = replies_[step];
    if (before_reply_) before_reply_(step);
    if (reply == kSilent) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      char buffer[4096];
      while (::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      return;
    }
    if (reply == kFlood) {
      const std::string chunk(65536, 'x');
      while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
      }
      return;
    }
    // A reply such as "221 bye\r\n<close>" sends "221 bye\r\n" and returns, after which Run closes
    // the socket.
    bool close_after = reply.size() >= kClose.size() && reply.compare(reply.size() - kClose.size(), kClose.size(), kClose) == 0;
    if (close_after) reply.resize(reply.size() - kClose.size());
    if (!reply.empty() && ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    if (close_after) return;
  }
  // Script done: hold the connection until the client closes it.
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  char buffer[4096];
  // Each chunk read after the script adds one "EXTRA" entry, not the bytes themselves.
  while (::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::string(buffer, buffer + 0) + "EXTRA");
  }
}

}  // namespace fnk::sa::test
