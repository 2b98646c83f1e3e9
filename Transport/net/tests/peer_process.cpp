/*
 * Runs the peer program as a child process whose standard input and output are pipes held by the
 * test, whose standard error goes to a file, and whose TMPDIR is a fresh folder of its own.
 * Commands go out as newline-ended lines, and answers come back through one buffer that ReadLine
 * and ReadBytes share, so bytes read past one answer stay there for the next. A record answer is a
 * "REC n" line followed by n raw bytes and a line end. The destructor asks the child to quit,
 * kills it if it lingers, prints its standard error and deletes the folder.
 */
#include "peer_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace transport::test {

namespace {

// Longer than the longest wait a command is given (drain, wait).
constexpr int AnswerTimeoutMs = 150000;

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& wrapper) {
  signal(SIGPIPE, SIG_IGN);  // a peer that died must fail the test, not kill it
  // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it created.
  std::string pattern = "/tmp/tr_peer_XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  int in[2], out[2];
  // With O_CLOEXEC, only the ends that are dup2'd onto 0 and 1 survive into the child, so the
  // child never holds its own input's write end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/stderr.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0666);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Any inherited TMPDIR is dropped so that the entry added next is the only one.
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("TMPDIR=" + dir_);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = wrapper;
  args.push_back(TR_PEER);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so args[0] (the wrapper's first word, or TR_PEER when the
  // wrapper is empty) must be a path.
  if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("posix_spawn " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copies of the child's ends lets a read see end of file once the child
  // exits.
  close(in[0]);
  close(out[1]);
  toPeer_ = in[1];
  fromPeer_ = out[0];
}

PeerProcess::~PeerProcess() {
  if (toPeer_ >= 0) {
    ssize_t ignored = write(toPeer_, "quit\n", 5);
    (void)ignored;
    close(toPeer_);
  }
  int status = 0;
  // Up to 500 polls 10 ms apart, about 5 s, before SIGKILL.
  for (int i = 0; i < 500 && pid_ > 0; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    usleep(10000);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  if (fromPeer_ >= 0) close(fromPeer_);
  const std::string errors = Stderr();
  if (!errors.empty()) fprintf(stderr, "tr_peer stderr:\n%s\n", errors.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// On -1, pid_ stays set, so the destructor still kills and reaps the child.
int PeerProcess::Exit(int timeoutMs) {
  ssize_t ignored = write(toPeer_, "exit\n", 5);
  (void)ignored;
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    usleep(10000);
  }
  return -1;
}

std::string PeerProcess::Stderr() const {
  std::ifstream in(dir_ + "/stderr.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PeerProcess::Command(const std::string& line) {
  std::string text = line + "\n";
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(toPeer_, data, left);
    if (n <= 0) throw std::runtime_error("peer gone");
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return ReadLine();
}

std::string PeerProcess::Record(const std::string& line) {
  std::string answer = Command(line);
  // Any other answer, such as NONE, yields an empty string. "REC 12" reads exactly 12 bytes,
  // because a record may hold newlines, and then one more byte for its line end.
  if (answer.rfind("REC ", 0) != 0) return std::string();
  std::string record = ReadBytes(std::stoul(answer.substr(4)));
  ReadBytes(1);  // the line end after the record
  return record;
}

std::string PeerProcess::ReadLine() {
  while (true) {
    std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    // Reads once more, then scans the buffer again.
    ReadBytes(0);
  }
}

// Reads until `count` bytes are buffered and takes them (count 0: read once).
std::string PeerProcess::ReadBytes(std::size_t count) {
  while (count == 0 || buffered_.size() < count) {
    pollfd p{fromPeer_, POLLIN, 0};
    if (poll(&p, 1, AnswerTimeoutMs) <= 0) throw std::runtime_error("peer does not answer");
    char chunk[65536];
    ssize_t n = read(fromPeer_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("peer closed its output");
    buffered_.append(chunk, static_cast<std::size_t>(n));
    // With count 0, one read is enough and nothing is taken; the bytes stay buffered.
    if (count == 0) return std::string();
  }
  // Bytes beyond count stay in buffered_ for the next ReadLine or ReadBytes.
  std::string taken = buffered_.substr(0, count);
  buffered_.erase(0, count);
  return taken;
}

}  // namespace transport::test
