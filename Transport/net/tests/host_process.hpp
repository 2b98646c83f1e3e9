#pragma once
// A host process (tr_peer loading libTransport.so) with a running transport
// on a port of its own, as the attacker tests drive it; and the fields of
// the records it hands out.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "peer_process.hpp"

namespace transport::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool Sanitized = true;
#else
inline constexpr bool Sanitized = false;
#endif

inline constexpr rlim_t AddressSpaceLimit = rlim_t{1} << 30;

// Fields joined by TAB: one command line of tr_peer.
std::string Tab(std::initializer_list<std::string> fields);
// A "kB" field of /proc/<pid>/status; -1 when missing.
long StatusKbOf(pid_t pid, const std::string& field);
bool Alive(pid_t pid);
// Descriptors the process has open.
int OpenFdsOf(pid_t pid);
// A masked frame header.
std::string Header(std::string_view tag, std::uint32_t length);

// One malloc arena keeps the host's address space small enough for a 1 GiB
// limit. `env`: settings (NAME=value); `wrapper`: a command that runs the
// program given as its last argument (a namespace, another user).
class Host {
 public:
  explicit Host(std::vector<std::string> env = {}, std::vector<std::string> wrapper = {});

  // Opens the log and creates the transport at `level`; false when nothing
  // listens.
  bool Start(int level = 1);
  bool Create(int level = 1);
  bool LogHas(const std::string& text);
  // Limits the host's address space to what it uses now plus `room`, but
  // never beyond 1 GiB in all; false when it already uses too much.
  bool LimitAddressSpace(rlim_t room = AddressSpaceLimit);
  void LiftAddressSpaceLimit();
  // Sets the host's open-file limit (soft and hard).
  bool LimitDescriptors(rlim_t count);
  // The host is up and answers a CheckPort query from another transport.
  void ExpectAnswers();
  // A CheckPort query of this host to a port on 127.0.0.1: 0 when answered.
  int Check(std::uint16_t port, int timeoutMs = 3000);
  std::string Log();
  // Where this host's received files go by default.
  std::string ReceivedDir() const { return process_.Dir() + "/TR3.TMP"; }
  pid_t Pid() const { return process_.Pid(); }
  std::uint16_t Port() const { return port_; }
  PeerProcess& Process() { return process_; }

 private:
  PeerProcess process_;
  std::uint16_t port_ = 0;
};

// A record of TRGetMessage split as the header says: the first four ";"
// end the fixed fields; with files, the list follows the last ";".
struct Record {
  std::string socket, code, time, flag, body;
  std::vector<std::string> files;
};
// Fails the test on a layout error.
Record ParseRecord(const std::string& text);

}  // namespace transport::test
