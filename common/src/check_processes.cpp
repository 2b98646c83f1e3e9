#include "fnk/common/census.hpp"

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "fnk/common/convert_wide_to_ansi.hpp"
#include "fnk/platform/ascii.hpp"
#include "fnk/platform/process_list.hpp"

namespace fnk::common {
namespace {

struct ImageName {
  std::string_view name;
  std::size_t compared;
};

constexpr ImageName kServer{"FNKSERVER.EXE", 8};
constexpr ImageName kClient{"FNKCLIENT.EXE", 13};
constexpr ImageName kRestart{"FNKRI.EXE", 8};

bool Matches(std::string_view upper, const ImageName& image) {
  return upper.size() >= image.compared && upper.compare(0, image.compared, image.name.substr(0, image.compared)) == 0;
}

struct Counts {
  bool server = false;
  int server_pid = 0;  // a running server
  int clients = 0;
  int restart_programs = 0;
};

// The name in the boundary code page, upper-cased; false when it does not convert.
bool UpperName(const std::string& name, fnk::platform::CodePage page, std::string& upper) {
  std::string ansi;
  if (!ConvertWideToAnsi(name, page, ansi)) return false;
  upper = fnk::platform::AsciiUpper(ansi);
  return true;
}

// False when the list cannot be read or does not hold the caller.
bool Count(fnk::platform::ProcessList& processes, int self, Counts& counts) {
  std::vector<fnk::platform::ProcessName> list;
  if (!processes.Read(list)) return false;
  const fnk::platform::CodePage page = fnk::platform::CodePageFromEnvironment();
  bool self_listed = false;
  std::string upper;
  for (const auto& process : list) {
    if (process.pid == self) self_listed = true;
    if (!UpperName(process.name, page, upper)) continue;
    const bool server = Matches(upper, kServer);
    const bool client = Matches(upper, kClient);
    const bool restart = Matches(upper, kRestart);
    if (!server && !client && !restart) continue;
    // Zombies and dead processes no longer run; a process whose first thread has
    // ended while others live still runs.
    if (!processes.Runs(process.pid)) continue;
    if (server && !counts.server) counts.server_pid = process.pid;
    counts.server = counts.server || server;
    counts.clients += client ? 1 : 0;
    counts.restart_programs += restart ? 1 : 0;
  }
  return self_listed;
}

int Census(fnk::platform::ProcessList& processes, int self, int mode, int* server_pid = nullptr) {
  const auto checked = static_cast<std::int16_t>(static_cast<std::uint16_t>(mode & 0xFFFF));
  if (checked != 0 && checked != 1) return kCensusFailed;
  Counts counts;
  if (!Count(processes, self, counts)) return kCensusFailed;
  if (server_pid != nullptr) *server_pid = counts.server_pid;
  if (checked == 0) {
    if (counts.restart_programs >= 2) return kCensusRestartBusy;
    return counts.server ? kCensusFound : kCensusNotFound;
  }
  return counts.clients == 1 ? kCensusFound : kCensusNotFound;
}

// One list for the life of the process: its open name files make the caller's
// polling cheap.
struct ProcessCensus {
  std::mutex lock;
  fnk::platform::ProcessList processes{"/proc"};
  int server_pid = 0;  // the running server that the last server check found
};

ProcessCensus& TheCensus() {
  static ProcessCensus census;
  return census;
}

}  // namespace

int CheckProcessesIn(const std::string& proc_root, int self, int mode) {
  fnk::platform::ProcessList processes(proc_root);
  return Census(processes, self, mode);
}

int CheckProcesses(int mode) {
  ProcessCensus& census = TheCensus();
  const std::lock_guard<std::mutex> hold(census.lock);
  int server_pid = 0;
  const int result = Census(census.processes, static_cast<int>(getpid()), mode, &server_pid);
  census.server_pid = result == kCensusFound && (mode & 0xFFFF) == 0 ? server_pid : 0;
  return result;
}

int RecheckServer() {
  {
    ProcessCensus& census = TheCensus();
    const std::lock_guard<std::mutex> hold(census.lock);
    std::string name, upper;
    // the same process (its own name file), still running, still named as a server
    if (census.server_pid > 0 && census.processes.KnownName(census.server_pid, name) &&
        UpperName(name, fnk::platform::CodePageFromEnvironment(), upper) && Matches(upper, kServer) &&
        census.processes.Runs(census.server_pid)) {
      return kCensusFound;
    }
  }
  return CheckProcesses(0);
}

int CheckProcesses() { return CheckProcesses(0); }

}  // namespace fnk::common
