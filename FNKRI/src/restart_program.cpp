#include "restart_program.hpp"

#include <sys/prctl.h>
#include <time.h>

#include <chrono>

#include "command.hpp"
#include "fnk/common/census.hpp"
#include "fnk/common/module_directory.hpp"
#include "fnk/platform/shell_open.hpp"
#include "instance_lock.hpp"
#include "open_file_limit.hpp"
#include "update_directory.hpp"

namespace fnk::fnkri {
namespace {

constexpr long kPollMs = 200;
constexpr long kBusyRetryMs = 50;
// How long the holder of the lock lets copies that lost it reach the lock and leave
// before it counts them.
constexpr auto kLoserGrace = std::chrono::milliseconds(1000);
constexpr long kGracePollMs = 10;
constexpr int kFolderTooLong = 3;

int StartProgram(const OpenFileLimit& limit, const std::string& file, const std::string& parameters,
                 const std::string& folder) {
  limit.Restore();
  return fnk::platform::ShellOpen(file, parameters, folder);
}

void Pause(long ms) {
  timespec delay{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0) {
  }
}

// Two or more restart programs (this one included) run. Copies that lost the lock leave
// at once, so its holder gives them a moment before it counts them.
bool AnotherRestartProgramRuns(bool holdsLock) {
  const auto end = std::chrono::steady_clock::now() + (holdsLock ? kLoserGrace : std::chrono::milliseconds(0));
  for (;;) {
    if (fnk::common::CheckProcesses(0) != fnk::common::kCensusRestartBusy) return false;
    if (std::chrono::steady_clock::now() >= end) return true;
    Pause(kGracePollMs);
  }
}

}  // namespace

int RestartProgram::Run(int argc, const char* const* argv) {
  // A second instance exits at once: one that finds the lock taken, or, the lock
  // held or not, one that the census finds beside another restart program.
  const InstanceLock::State lock = InstanceLock::Take();
  if (lock == InstanceLock::State::HeldByAnother) {
    // no longer counted as a restart program while it ends
    prctl(PR_SET_NAME, "fnkri-leaving", 0, 0, 0);
    return 0;
  }
  const OpenFileLimit limit;
  if (AnotherRestartProgramRuns(lock == InstanceLock::State::Held)) return 0;
  switch (ParseCommand(argc, argv)) {
    case Command::Restart:
      return Restart(limit);
    case Command::ClientUpdate:
      return ClientUpdate(limit, argv[2], argv[3]);
    case Command::None:
      break;
  }
  return 0;
}

int RestartProgram::Restart(const OpenFileLimit& limit) const {
  for (;;) {
    // While the server found last time runs, no new snapshot of every process is taken.
    switch (fnk::common::RecheckServer()) {
      case fnk::common::kCensusFound:
        Pause(kPollMs);
        break;
      case fnk::common::kCensusNotFound: {
        // Only the server beside this program; nothing when its folder is unknown.
        const std::string folder = fnk::common::GetModuleDirectory();
        if (!folder.empty()) StartProgram(limit, folder + "fnkserver.exe", "/start", folder);
        return 0;
      }
      case fnk::common::kCensusRestartBusy:
        Pause(kBusyRetryMs);
        break;
      default:
        return 0;
    }
  }
}

int RestartProgram::ClientUpdate(const OpenFileLimit& limit, const std::string& program,
                                 const std::string& parameters) const {
  for (;;) {
    switch (fnk::common::CheckProcesses(1)) {
      case fnk::common::kCensusFound:
        Pause(kPollMs);
        break;
      case fnk::common::kCensusNotFound: {
        std::string folder;
        if (!UpdateDirectoryOf(program, folder)) return kFolderTooLong;
        const int result = StartProgram(limit, program, parameters, folder);
        return result <= 32 ? result : 0;
      }
      default:
        return 0;
    }
  }
}

}  // namespace fnk::fnkri
