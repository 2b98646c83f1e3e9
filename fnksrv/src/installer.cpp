/*
 * Installs and removes the service through the service manager and the registry store.
 * InstallService refuses when fnksrv, or the fnkserver.exe beside it, could be changed by a user
 * other than root or the trusted owner. It then takes the start type from the option or from the
 * INI mirror, creates the service, writes the event-source values and then the description.
 * UninstallService stops the service, waits up to 40 s, deletes it and removes its registry keys.
 */
#include "installer.hpp"

#include <chrono>
#include <unistd.h>
#include <vector>

#include "command_line.hpp"
#include "event_logger.hpp"
#include "message_table.hpp"
#include "real_service_system.hpp"
#include "trusted_path.hpp"

namespace fnk::fnksrv {
namespace {

constexpr auto kStopWait = std::chrono::seconds(40);

service::RegistryValue Text(const char* name, std::string text) { return {name, service::REG_SZ, std::move(text), 0}; }

}  // namespace

// readlink adds no terminator and fills the whole buffer when the path may be cut, so only a
// result shorter than the buffer is complete; otherwise the buffer doubles, from 256 to 512 and so
// on.
std::string ProgramPath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

int Installer::InstallService(const std::string& option, const std::string& programPath) const {
  const std::unique_ptr<service::ServiceManager> manager = service::ServiceManager::Open(paths_.manager);
  if (!manager || programPath.empty()) return 0;
  // both run as root: refused where another user could change them
  const std::string folder = programPath.substr(0, programPath.rfind('/') + 1);
  for (const std::string& program : {programPath, ServerProgramPath(folder)}) {
    if (const std::string place = UntrustedPlace(program, paths_.trustedOwner); !place.empty()) {
      EventLogger(paths_.log).LogEvent(MSG_NOT_INSTALLED, nullptr, 0, {kServiceName, place});
      return 0;
    }
  }
  // Any option other than autostart takes the type mirrored in the INI file, or
  // SERVICE_DEMAND_START when that file is missing or untrusted.
  const std::uint32_t startType = IsAutostartOption(option)
                                      ? service::SERVICE_AUTO_START
                                      : StartTypeSettings(paths_.commonAppData, paths_.trustedOwner).ReadStartTypeFromIni();
  const std::vector<std::string> arguments(std::begin(kServiceNameWords), std::end(kServiceNameWords));
  if (!manager->CreateService(kServiceName, programPath, arguments, startType)) return 0;

  const service::RegistryStore registry(paths_.registryRoot);
  if (!registry.SetValue(kEventSourceKey, Text("EventMessageFile", programPath)) ||
      !registry.SetValue(kEventSourceKey, {"TypesSupported", service::REG_DWORD, "", 7})) {
    return 0;
  }
  // Its result does not change the return value, because the service already exists at this point.
  SetServiceDescription(programPath);
  return 1;
}

int Installer::SetServiceDescription(const std::string& programPath) const {
  const service::RegistryStore registry(paths_.registryRoot);
  if (!registry.SetValue(kServiceKey, Text("EventMessageFile", programPath))) return 0;
  return registry.SetValue(kServiceKey, Text("Description", LoadDescriptionString())) ? 1 : 0;
}

int Installer::UninstallService() const {
  const std::unique_ptr<service::ServiceManager> manager = service::ServiceManager::Open(paths_.manager);
  if (!manager || !manager->ServiceExists(kServiceName)) return 0;
  // A failed stop still goes on to the wait and the deletion.
  manager->StopService(kServiceName);
  manager->WaitStopped(kServiceName, kStopWait);
  const bool deleted = manager->DeleteService(kServiceName);
  const service::RegistryStore registry(paths_.registryRoot);
  if (deleted) registry.DeleteKey(kServiceKey);  // the manager's own key of the service goes with it
  // The event-source key is removed even when the deletion failed.
  registry.DeleteKey(kEventSourceKey);
  return deleted ? 1 : 0;
}

}  // namespace fnk::fnksrv
