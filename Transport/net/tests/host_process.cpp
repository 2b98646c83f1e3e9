/*
 * Helpers for tests that run a node in a separate host process. Host starts its child through
 * /usr/bin/env with MALLOC_ARENA_MAX=1, the caller's variables and the wrapper. It drives the
 * child with tab-separated text commands ("freeport", "log", "create", "check") and parses their
 * one-line answers. Start must come first: it takes a free port, points the child's log at
 * LogPath, then creates the node and confirms it with a TCP connect. Readers of /proc give memory
 * fields and descriptor counts, prlimit caps the child's address space or descriptors, and
 * ParseRecord splits a delivered record into its fixed-width fields.
 */
#include "host_process.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "frame/frame_header.hpp"
#include "net_test_support.hpp"

namespace transport::test {

namespace {

std::vector<std::string> Wrapped(std::vector<std::string> env, std::vector<std::string> wrapper) {
  std::vector<std::string> args = {"/usr/bin/env", "MALLOC_ARENA_MAX=1"};
  args.insert(args.end(), env.begin(), env.end());
  args.insert(args.end(), wrapper.begin(), wrapper.end());
  return args;
}

}  // namespace

std::string Tab(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
  return line;
}

long StatusKbOf(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The rfind at position 0 is a prefix test; stol skips the spaces and stops at " kB". A
    // missing file or field gives -1, as for a process that is gone.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Signal 0 checks only that the pid exists; a process whose status has no VmRSS line also counts
// as not alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0 && StatusKbOf(pid, "VmRSS") >= 0; }

int OpenFdsOf(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  // Two entries are "." and "..", which are not descriptors.
  return count - 2;
}

std::string Header(std::string_view tag, std::uint32_t length) {
  const auto header = EncodeHeader(tag, length);
  return std::string(header.data(), header.size());
}

Host::Host(std::vector<std::string> env, std::vector<std::string> wrapper)
    : process_(Wrapped(std::move(env), std::move(wrapper))) {}

bool Host::Start(int level) {
  port_ = static_cast<std::uint16_t>(std::stoi(process_.Command("freeport")));
  if (process_.Command(Tab({"log", process_.LogPath()})) != "0") return false;
  return Create(level);
}

bool Host::Create(int level) {
  if (process_.Command(Tab({"create", std::to_string(port_), std::to_string(level)})) != "ok") return false;
  RawPeer probe;
  return probe.Connect(port_);
}

bool Host::LogHas(const std::string& text) {
  return Eventually([&] { return Log().find(text) != std::string::npos; });
}

bool Host::LimitAddressSpace(rlim_t room) {
  const rlim_t used = static_cast<rlim_t>(StatusKbOf(Pid(), "VmSize")) * 1024;
  // Refused when current use plus 64 MiB already exceeds AddressSpaceLimit. The soft limit is used
  // + room, capped at AddressSpaceLimit, and the hard limit stays unlimited so
  // LiftAddressSpaceLimit can raise it again.
  if (used + (64u << 20) > AddressSpaceLimit) return false;
  rlimit limit{std::min(AddressSpaceLimit, used + room), RLIM_INFINITY};
  return prlimit(Pid(), RLIMIT_AS, &limit, nullptr) == 0;
}

void Host::LiftAddressSpaceLimit() {
  rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  prlimit(Pid(), RLIMIT_AS, &limit, nullptr);
}

bool Host::LimitDescriptors(rlim_t count) {
  // Soft and hard limits are both set to count, so the child cannot raise them itself.
  rlimit limit{count, count};
  return prlimit(Pid(), RLIMIT_NOFILE, &limit, nullptr) == 0;
}

void Host::ExpectAnswers() {
  ASSERT_TRUE(Alive(Pid())) << Log();
  LocalNode asker;
  EXPECT_EQ(asker.host.CheckPortQuery(std::to_string(port_).c_str(), "127.0.0.1", 10000), 0) << Log();
}

int Host::Check(std::uint16_t port, int timeoutMs) {
  const std::string answer =
      process_.Command(Tab({"check", std::to_string(port), "127.0.0.1", std::to_string(timeoutMs)}));
  // The first space-separated token of the answer is the result code.
  return std::stoi(answer.substr(0, answer.find(' ')));
}

std::string Host::Log() { return ReadFile(process_.LogPath()); }

Record ParseRecord(const std::string& text) {
  Record r;
  // Layout: 64 characters of socket, then ';' at 64, 10 of code, ';' at 75, 14 of time, ';' at 90,
  // 10 of flag, ';' at 101, and the rest from 102; shorter text yields an empty Record.
  EXPECT_GT(text.size(), 102u) << text;
  if (text.size() <= 102) return r;
  EXPECT_EQ(text[64], ';');
  EXPECT_EQ(text[75], ';');
  EXPECT_EQ(text[90], ';');
  EXPECT_EQ(text[101], ';');
  r.socket = text.substr(0, 64);
  r.code = text.substr(65, 10);
  r.time = text.substr(76, 14);
  r.flag = text.substr(91, 10);
  std::string rest = text.substr(102);
  // With flag "1" padded to ten, the rest splits at its last ';' into body and a '|'-terminated
  // file list, so "hi;/a|/b|" gives body "hi" and files "/a" and "/b".
  if (r.flag == "1         ") {
    std::size_t cut = rest.rfind(';');
    r.body = rest.substr(0, cut);
    std::string list = rest.substr(cut + 1);
    EXPECT_EQ(list.back(), '|');
    std::size_t start = 0;
    for (std::size_t bar = list.find('|'); bar != std::string::npos; bar = list.find('|', start)) {
      r.files.push_back(list.substr(start, bar - start));
      start = bar + 1;
    }
  } else {
    r.body = rest;
  }
  return r;
}

}  // namespace transport::test
