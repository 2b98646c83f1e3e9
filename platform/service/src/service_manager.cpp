/*
 * Manages services as systemd unit files in paths_.unitFolder and drives systemctl through
 * RunProgram. CreateService renders the unit text, writes it without overwriting an existing file,
 * reloads, and enables the unit for auto start, removing it again if a systemctl step fails.
 * QueryStartType combines the unit's RefuseManualStart setting with the output of "systemctl
 * is-enabled". Systemctl keeps only the first line of that program's output.
 */
#include "fnk/service/service_manager.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fnk/platform/number_format.hpp"
#include "fnk/service/program_run.hpp"
#include "fnk/service/unit_file.hpp"

namespace fnk::service {
namespace {

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

// Loops over short writes; a write of 0 or an error fails.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes text as a new file: a private temporary file linked to its name, so the unit
// appears complete or not at all, and never over an existing one.
int CreateNewFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new." + platform::FormatUnsigned(static_cast<unsigned>(::getpid()));
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // errno is captured before close can change it.
  int error = ok ? 0 : errno;
  ::close(fd);
  // link fails with EEXIST when the unit already exists, so an existing file is never replaced;
  // the temp name is removed either way.
  if (ok && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temp.c_str());
  return error;
}

std::optional<std::string> ReadUnit(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
  ::close(fd);
  return text;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::unique_ptr<ServiceManager> ServiceManager::Open(const ServiceManagerPaths& paths) {
  struct stat st {};
  // The runtime path must exist as a folder, and stat follows a symlink to one.
  if (::stat(paths.runtime.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  return std::unique_ptr<ServiceManager>(new ServiceManager(paths));
}

std::string ServiceManager::UnitPath(const std::string& serviceName) const {
  return paths_.unitFolder + "/" + UnitName(serviceName);
}

bool ServiceManager::Systemctl(const std::vector<std::string>& arguments, std::string* output) const {
  ProgramResult result = RunProgram(paths_.systemctl, arguments);
  // The output is empty when systemctl could not be run.
  if (output != nullptr) *output = FirstLine(result.output);
  return result.ran && result.exitCode == 0;
}

bool ServiceManager::CreateService(const std::string& serviceName, const std::string& program,
                                   const std::vector<std::string>& arguments, std::uint32_t startType,
                                   int* error) const {
  // Only start types from SERVICE_AUTO_START through SERVICE_DISABLED are accepted.
  if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) {
    SetError(error, EINVAL);
    return false;
  }
  UnitConfig config{serviceName, program, arguments, startType == SERVICE_DISABLED};
  const std::optional<std::string> text = UnitText(config);
  if (!text) {
    SetError(error, EINVAL);
    return false;
  }
  if (const int failure = CreateNewFile(UnitPath(serviceName), *text); failure != 0) {
    SetError(error, failure);
    return false;
  }
  const std::string unit = UnitName(serviceName);
  // The reload makes systemd see the new unit before it can be enabled.
  bool ok = Systemctl({"daemon-reload"});
  if (ok && startType == SERVICE_AUTO_START) ok = Systemctl({"enable", "--", unit});
  // On failure the unit file is removed and systemd reloaded again, and the error reported is EIO.
  if (!ok) {
    ::unlink(UnitPath(serviceName).c_str());
    Systemctl({"daemon-reload"});
    SetError(error, EIO);
  }
  return ok;
}

bool ServiceManager::ServiceExists(const std::string& serviceName) const {
  struct stat st {};
  return ::lstat(UnitPath(serviceName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ServiceManager::StopService(const std::string& serviceName) const {
  // --no-block returns without waiting for the stop to finish; WaitStopped polls for that.
  return Systemctl({"stop", "--no-block", "--", UnitName(serviceName)});
}

bool ServiceManager::WaitStopped(const std::string& serviceName, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string state;
    Systemctl({"is-active", "--", UnitName(serviceName)}, &state);
    // Any other state, including inactive, failed or the empty text when systemctl cannot run,
    // counts as stopped; polling repeats every 100 ms until the timeout.
    if (state != "active" && state != "activating" && state != "deactivating" && state != "reloading") return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool ServiceManager::DeleteService(const std::string& serviceName) const {
  if (!ServiceExists(serviceName)) return false;
  const std::string unit = UnitName(serviceName);
  // The disable result is ignored, and only failing to remove the file fails the call.
  Systemctl({"disable", "--", unit});
  if (::unlink(UnitPath(serviceName).c_str()) != 0) return false;
  Systemctl({"daemon-reload"});
  Systemctl({"reset-failed", "--", unit});
  return true;
}

std::optional<std::uint32_t> ServiceManager::QueryStartType(const std::string& serviceName) const {
  const std::optional<std::string> text = ReadUnit(UnitPath(serviceName));
  if (!text) return std::nullopt;
  const std::optional<std::string> refuse = UnitValue(ParseUnitFile(*text), "Unit", "RefuseManualStart");
  std::string state;
  Systemctl({"is-enabled", "--", UnitName(serviceName)}, &state);
  // Disabled is checked first, so a refused manual start wins over an enabled state; an empty
  // state gives nullopt, and any other state such as "disabled" or "static" means demand start.
  if ((refuse && UnitBoolean(*refuse)) || state == "masked" || state == "masked-runtime") return SERVICE_DISABLED;
  if (state == "enabled" || state == "enabled-runtime") return SERVICE_AUTO_START;
  if (state.empty()) return std::nullopt;
  return SERVICE_DEMAND_START;
}

}  // namespace fnk::service
