#pragma once
// A tr_peer process driven through its standard input and output.
#include <sys/types.h>

#include <string>
#include <vector>

namespace transport::test {

class PeerProcess {
 public:
  // Starts tr_peer with TMPDIR set to a fresh folder of its own; `wrapper`
  // is a command that runs the program given as its last argument.
  explicit PeerProcess(const std::vector<std::string>& wrapper = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // One command line (fields joined by TAB by the caller); the answer line.
  std::string Command(const std::string& line);
  // "wait" or "get": the record, or empty for NONE.
  std::string Record(const std::string& line);

  // Sends "exit" and waits for the process to end; its wait status, or -1
  // when it did not end within the bound.
  int Exit(int timeoutMs = 60000);
  // What the process wrote to its standard error so far.
  std::string Stderr() const;

  const std::string& Dir() const { return dir_; }
  std::string LogPath() const { return dir_ + "/log/transport.log"; }
  pid_t Pid() const { return pid_; }

 private:
  std::string ReadLine();
  std::string ReadBytes(std::size_t count);

  pid_t pid_ = -1;
  int toPeer_ = -1;
  int fromPeer_ = -1;
  std::string dir_;
  std::string buffered_;
};

}  // namespace transport::test
