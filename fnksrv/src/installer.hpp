#pragma once
// Installation and removal of the service, with its registry values.
#include <string>

#include "fnk/service/event_log.hpp"
#include "fnk/service/registry_store.hpp"
#include "fnk/service/service_manager.hpp"
#include "start_type_settings.hpp"

namespace fnk::fnksrv {

inline constexpr const char* kServiceKey = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Fennick Service";
inline constexpr const char* kEventSourceKey =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Eventlog\\Application\\Fennick Service";

// The running program's full path (any length); "" when it cannot be read.
std::string ProgramPath();

struct InstallerPaths {
  service::ServiceManagerPaths manager;
  std::string registryRoot = service::kRegistryRoot;
  std::string commonAppData = kCommonAppData;
  uid_t trustedOwner = 0;  // besides root: of the INI file, the programs and their folders
  service::EventLogPaths log;
};

class Installer {
 public:
  explicit Installer(InstallerPaths paths = {}) : paths_(std::move(paths)) {}

  // 1 installed; 0 when systemd does not run, the service exists, the program path cannot
  // be written into a unit, the start type is refused or the event-source key fails, or
  // when a user other than root could change fnksrv, the fnkserver.exe beside it or a
  // folder above them (logged).
  int InstallService(const std::string& option, const std::string& programPath) const;
  // 1 removed (after the service stopped, up to 40 s); 0 when not installed or no systemd.
  int UninstallService() const;
  // 1 when the description was written.
  int SetServiceDescription(const std::string& programPath) const;

 private:
  InstallerPaths paths_;
};

}  // namespace fnk::fnksrv
