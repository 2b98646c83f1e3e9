#pragma once
// The service's start type and its mirror in the INI file
//   <common application data>/Quillon/Fennick Server/fnksrvdata.ini, [Data] fnksrv_TypeStartCode
// The folder is never created. The file and its folder count only when they belong to
// the trusted owner (root) and others cannot write them; otherwise they are as missing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "fnk/service/service_manager.hpp"

namespace fnk::fnksrv {

inline constexpr const char* kCommonAppData = "/var/lib";

// The code of the name in the table SERVICE_BOOT_START ... SERVICE_DISABLED (exact, case
// significant); 3 (SERVICE_DEMAND_START) for any other text.
std::uint32_t StartTypeFromName(std::string_view name);
// The name of a code; "" for a code without a row.
std::string StartTypeToName(std::uint32_t code);

class StartTypeSettings {
 public:
  explicit StartTypeSettings(std::string commonAppData = kCommonAppData, uid_t trustedOwner = 0,
                             service::ServiceManagerPaths manager = {})
      : commonAppData_(std::move(commonAppData)), trustedOwner_(trustedOwner), manager_(std::move(manager)) {}

  // The INI file's full path; "" when the common application-data folder is unknown.
  std::string GetIniFilePath() const;
  // The start type the INI file names; SERVICE_DEMAND_START when it is missing, untrusted
  // or names none.
  std::uint32_t ReadStartTypeFromIni() const;
  // The manager's start type of the service; nullopt when it cannot be read.
  std::optional<std::uint32_t> QueryServiceStartType(const std::string& serviceName) const;
  // Writes the manager's start type into the INI file when both are there;
  // true when it was written.
  bool SaveStartTypeToIni(const std::string& serviceName) const;

 private:
  bool Trusted(const std::string& path, bool folder) const;
  std::string commonAppData_;
  uid_t trustedOwner_;
  service::ServiceManagerPaths manager_;
};

}  // namespace fnk::fnksrv
