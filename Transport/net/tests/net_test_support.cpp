/*
 * Helpers shared by the network tests: a LocalNode that runs a transport in this process and polls
 * it for records, raw loopback peers and a listener that speak the framed wire format by hand,
 * frame builders, and readers of files, the log and /proc/self. A frame is a header of TagSize tag
 * bytes and decimal length digits, each byte XORed with HeaderMask, then the serialized payload.
 * EncodeHeader builds that header for BuildFrame, while RawFrame writes any digits given. The log
 * helpers read TestDir()/log/transport.log, the path OpenTestLog sets, so they only see lines
 * after OpenTestLog has run.
 */
#include "net_test_support.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "frame/frame_header.hpp"
#include "server/host_settings.hpp"
#include "message/message.hpp"
#include "codec/payload_codec.hpp"

namespace transport::test {

using Clock = std::chrono::steady_clock;

LocalNode::LocalNode(int level) { host.Create(0, level); }

// GetMessage yields " " while no record waits. Polling stops at the first other string or at
// `bound`, and a timeout returns "" so callers can tell it from a record.
std::string LocalNode::WaitRecord(std::chrono::milliseconds bound) {
  std::string record;
  Eventually(
      [&] {
        record = host.GetMessage();
        return record != " ";
      },
      bound);
  return record == " " ? std::string() : record;
}

RawPeer::~RawPeer() { Close(); }

bool RawPeer::Connect(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// send may take only part of the bytes, so the loop repeats until all are out. MSG_NOSIGNAL turns
// a closed peer into a false return instead of SIGPIPE.
bool RawPeer::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// One deadline covers every read, so the total wait is bounded rather than each poll. The call
// returns false on timeout, error or EOF before `size` bytes arrive.
bool ReadExactly(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The header and payload share one deadline. The header bytes after the tag are parsed by stoul,
// which throws on digits that do not parse.
bool RawPeer::ReadFrame(std::string& tag, std::string& payload, std::chrono::milliseconds bound) {
  auto deadline = Clock::now() + bound;
  char header[HeaderSize];
  if (!ReadExactly(fd_, header, HeaderSize, deadline)) return false;
  for (char& c : header) c = static_cast<char>(c ^ HeaderMask);
  tag.assign(header, TagSize);
  std::size_t length = std::stoul(std::string(header + TagSize, HeaderSize - TagSize));
  payload.assign(length, '\0');
  return ReadExactly(fd_, payload.data(), length, deadline);
}

// Incoming data is discarded. The call returns true on EOF or a receive error, and false if the
// deadline passes with the socket still open.
bool RawPeer::WaitClosed(std::chrono::milliseconds bound) {
  auto deadline = Clock::now() + bound;
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

void RawPeer::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// SO_LINGER with a zero timeout makes close() send RST instead of FIN and drop unsent data.
void RawPeer::Reset() {
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

std::uint16_t RawPeer::LocalPort() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// The address is zeroed, so sin_port 0 lets the kernel pick a free port, which getsockname reads
// back.
RawListener::RawListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
  listen(fd_, 16);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

RawListener::~RawListener() { close(fd_); }

// Returns -1 when nothing connects within `bound`.
int RawListener::Accept(std::chrono::milliseconds bound) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(bound.count())) <= 0) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string BuildPayload(std::string_view text) {
  return SerializeMessage(Message::CreateOutgoing(PeerAddress("127.0.0.1", 1), text, false));
}

std::string BuildFrame(std::string_view tag, std::string_view text) {
  std::string payload = BuildPayload(text);
  auto header = EncodeHeader(tag, static_cast<std::uint32_t>(payload.size()));
  return std::string(header.data(), header.size()) + payload;
}

// The digits are written unchecked and the payload is not serialized, so a test can send lengths
// and bodies the receiver must reject.
std::string RawFrame(std::string_view tag, std::string_view digits, std::string_view payload) {
  std::string header = std::string(tag) + std::string(digits);
  for (char& c : header) c = static_cast<char>(c ^ HeaderMask);
  return header + std::string(payload);
}

std::string TestDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir ? dir : "/tmp";
}

// Sets level 2. The "log" folder is a single missing folder, which SetLogPathResult creates.
std::string OpenTestLog() {
  std::string path = TestDir() + "/log/transport.log";
  SetLogPathResult(path);
  SetLogLevelResult(2);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Only whole 8-byte blocks are filled, so the last size % 8 bytes stay zero. The same seed gives
// the same bytes.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool WaitForLog(std::string_view text, std::chrono::milliseconds bound) {
  std::string path = TestDir() + "/log/transport.log";
  return Eventually([&] { return ReadFile(path).find(text) != std::string::npos; }, bound);
}

// The search restarts one byte after each match, so overlapping matches count: "aa" in "aaa"
// counts 2.
std::size_t CountInLog(std::string_view text) {
  std::string log = ReadFile(TestDir() + "/log/transport.log");
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

namespace {

// The count includes "." and "..".
int CountEntries(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int count = 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

}  // namespace

// The count also holds the descriptor opendir uses, so it is above the open count by a constant;
// compare counts with each other.
int OpenFdCount() { return CountEntries("/proc/self/fd"); }
// Each thread has an entry under /proc/self/task; 2 removes "." and "..".
int ThreadCountOfProcess() { return CountEntries("/proc/self/task") - 2; }

// VmHWM is the peak resident size in kB, and atol skips the spaces after the colon. Writing "5" to
// /proc/self/clear_refs resets this peak, as the large-send test does before measuring.
long VmHwmKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace transport::test
