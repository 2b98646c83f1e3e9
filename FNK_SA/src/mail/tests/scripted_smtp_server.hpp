#pragma once
// An SMTP server on loopback that plays a script: the greeting, then one reply
// per command line (the message after DATA counts as one line). A reply of
// kSilent sends nothing and waits until the client goes; text followed by
// kClose is sent and the connection closed; kFlood sends one endless line;
// kStall stops reading (the previous reply was the last thing sent).
#include <netinet/in.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fnk::sa::test {

inline const std::string kSilent = "<silent>";
inline const std::string kClose = "<close>";
inline const std::string kFlood = "<flood>";
inline const std::string kStall = "<stall>";

class ScriptedSmtpServer {
 public:
  // Runs before each reply is sent, with the reply's index.
  using BeforeReply = std::function<void(std::size_t step)>;

  explicit ScriptedSmtpServer(std::vector<std::string> replies, BeforeReply before_reply = {});
  ~ScriptedSmtpServer();

  std::string port() const { return std::to_string(port_); }
  // Command lines as received (without CR LF); the message as "DATA:" and its bytes.
  std::vector<std::string> Received();

 private:
  void Run();
  void Serve(int fd);

  std::vector<std::string> replies_;
  BeforeReply before_reply_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  in_port_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace fnk::sa::test
