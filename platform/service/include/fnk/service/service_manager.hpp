#pragma once
// The service control manager over systemd: a service is the unit file
// <unit folder>/<UnitName(name)>, its start type the unit's state:
//   2 automatic: enabled;  3 on demand: not enabled;  4 disabled: RefuseManualStart=yes.
// Boot and system start (0, 1) are refused, as for every service of its own process.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fnk::service {

inline constexpr std::uint32_t SERVICE_BOOT_START = 0;
inline constexpr std::uint32_t SERVICE_SYSTEM_START = 1;
inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;

struct ServiceManagerPaths {
  std::string runtime = "/run/systemd/system";   // present while systemd is the manager
  std::string unitFolder = "/etc/systemd/system";
  std::string systemctl = "/bin/systemctl";
};

class ServiceManager {
 public:
  // OpenSCManagerA: nullptr when systemd does not run.
  static std::unique_ptr<ServiceManager> Open(const ServiceManagerPaths& paths = {});

  // CreateServiceA: writes the unit (failing with EEXIST when it exists), reloads systemd
  // and enables it for automatic start. false with *error an errno value.
  bool CreateService(const std::string& serviceName, const std::string& program,
                     const std::vector<std::string>& arguments, std::uint32_t startType, int* error = nullptr) const;
  bool ServiceExists(const std::string& serviceName) const;
  // The stop control: asks systemd to stop the unit and returns at once.
  bool StopService(const std::string& serviceName) const;
  // Waits until the unit is neither active nor changing state; false at the time-out.
  bool WaitStopped(const std::string& serviceName, std::chrono::milliseconds timeout) const;
  // DeleteService: disables the unit, removes its file and reloads systemd.
  bool DeleteService(const std::string& serviceName) const;
  // QueryServiceConfigA's start type; nullopt when the service is not installed or
  // systemd does not answer.
  std::optional<std::uint32_t> QueryStartType(const std::string& serviceName) const;

  std::string UnitPath(const std::string& serviceName) const;

 private:
  explicit ServiceManager(ServiceManagerPaths paths) : paths_(std::move(paths)) {}
  bool Systemctl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
  ServiceManagerPaths paths_;
};

}  // namespace fnk::service
