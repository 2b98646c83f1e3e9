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
  int clients = 0;
  int restart_programs = 0;
};

// False when the list cannot be read or does not hold the caller.
bool Count(fnk::platform::ProcessList& processes, int self, Counts& counts) {
  std::vector<fnk::platform::ProcessName> list;
  if (!processes.Read(list)) return false;
  const fnk::platform::CodePage page = fnk::platform::CodePageFromEnvironment();
  bool self_listed = false;
  std::string ansi;
  for (const auto& process : list) {
    if (process.pid == self) self_listed = true;
    if (!ConvertWideToAnsi(process.name, page, ansi)) continue;
    const std::string upper = fnk::platform::AsciiUpper(ansi);
    const bool server = Matches(upper, kServer);
    const bool client = Matches(upper, kClient);
    const bool restart = Matches(upper, kRestart);
    if (!server && !client && !restart) continue;
    // Zombies and dead processes no longer run; a process whose first thread has
    // ended while others live still runs.
    if (!processes.Runs(process.pid)) continue;
    counts.server = counts.server || server;
    counts.clients += client ? 1 : 0;
    counts.restart_programs += restart ? 1 : 0;
  }
  return self_listed;
}

int Census(fnk::platform::ProcessList& processes, int self, int mode) {
  const auto checked = static_cast<std::int16_t>(static_cast<std::uint16_t>(mode & 0xFFFF));
  if (checked != 0 && checked != 1) return kCensusFailed;
  Counts counts;
  if (!Count(processes, self, counts)) return kCensusFailed;
  if (checked == 0) {
    if (counts.restart_programs >= 2) return kCensusRestartBusy;
    return counts.server ? kCensusFound : kCensusNotFound;
  }
  return counts.clients == 1 ? kCensusFound : kCensusNotFound;
}

}  // namespace

int CheckProcessesIn(const std::string& proc_root, int self, int mode) {
  fnk::platform::ProcessList processes(proc_root);
  return Census(processes, self, mode);
}

int CheckProcesses(int mode) {
  // One list for the life of the process: its open name files make the
  // caller's polling cheap.
  static std::mutex lock;
  static fnk::platform::ProcessList processes("/proc");
  const std::lock_guard<std::mutex> hold(lock);
  return Census(processes, static_cast<int>(getpid()), mode);
}

int CheckProcesses() { return CheckProcesses(0); }

}  // namespace fnk::common
