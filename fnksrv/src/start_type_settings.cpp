/*
 * Mirrors the service's start type between the service manager and one INI key. The names
 * SERVICE_BOOT_START to SERVICE_DISABLED map to the codes 0 to 4 by their place in one table.
 * Reading and writing both require the INI folder and file to pass Trusted, and a missing file
 * passes that check. A missing, untrusted or unknown value falls back to SERVICE_DEMAND_START.
 */
#include "start_type_settings.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "fnk/platform/profile.hpp"

namespace fnk::fnksrv {
namespace {

// The index is the code: "SERVICE_AUTO_START" is 2 and "SERVICE_DISABLED" is 4.
constexpr const char* kStartTypeNames[] = {"SERVICE_BOOT_START", "SERVICE_SYSTEM_START", "SERVICE_AUTO_START",
                                           "SERVICE_DEMAND_START", "SERVICE_DISABLED"};
constexpr const char* kSection = "Data";
constexpr const char* kKey = "fnksrv_TypeStartCode";
constexpr std::size_t kValueBuffer = 260;

// "/var/lib/Quillon/Fennick Server/fnksrvdata.ini" gives "/var/lib/Quillon/Fennick Server".
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

std::uint32_t StartTypeFromName(std::string_view name) {
  for (std::uint32_t code = 0; code < std::size(kStartTypeNames); ++code) {
    if (name == kStartTypeNames[code]) return code;
  }
  return service::SERVICE_DEMAND_START;
}

std::string StartTypeToName(std::uint32_t code) {
  return code < std::size(kStartTypeNames) ? kStartTypeNames[code] : "";
}

std::string StartTypeSettings::GetIniFilePath() const {
  if (commonAppData_.empty()) return {};
  return commonAppData_ + "/Quillon/Fennick Server/fnksrvdata.ini";
}

// A folder must exist; a file may be missing. Neither may be a link, belong to another
// owner or be writable by group or others.
bool StartTypeSettings::Trusted(const std::string& path, bool folder) const {
  struct stat st {};
  // lstat does not follow links, so a link is neither a folder nor a regular file and fails below;
  // a missing folder fails, and only a missing file (ENOENT) passes.
  if (::lstat(path.c_str(), &st) != 0) return !folder && errno == ENOENT;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  // Only the exact trustedOwner_ counts here, unlike UntrustedPlace, which also accepts root.
  return st.st_uid == trustedOwner_ && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::uint32_t StartTypeSettings::ReadStartTypeFromIni() const {
  const std::string path = GetIniFilePath();
  if (path.empty() || !Trusted(FolderOf(path), true) || !Trusted(path, false)) return service::SERVICE_DEMAND_START;
  platform::ProfileFile ini;
  if (!ini.Load(path)) return service::SERVICE_DEMAND_START;
  // A missing key reads as "SERVICE_DEMAND_START", which gives code 3.
  std::string value = ini.Get(kSection, kKey, StartTypeToName(service::SERVICE_DEMAND_START));
  // A value of 260 characters or more is cut to 259, which matches no name and so gives
  // SERVICE_DEMAND_START.
  if (value.size() >= kValueBuffer) value.resize(kValueBuffer - 1);
  return StartTypeFromName(value);
}

std::optional<std::uint32_t> StartTypeSettings::QueryServiceStartType(const std::string& serviceName) const {
  const std::unique_ptr<service::ServiceManager> manager = service::ServiceManager::Open(manager_);
  if (!manager) return std::nullopt;
  return manager->QueryStartType(serviceName);
}

bool StartTypeSettings::SaveStartTypeToIni(const std::string& serviceName) const {
  const std::optional<std::uint32_t> type = QueryServiceStartType(serviceName);
  const std::string path = GetIniFilePath();
  // The manager is asked first, and when it gives no type, nothing is written.
  if (!type || path.empty() || !Trusted(FolderOf(path), true) || !Trusted(path, false)) return false;
  platform::ProfileFile ini;
  if (!ini.Load(path)) return false;
  ini.Set(kSection, kKey, StartTypeToName(*type));
  // A write that fails leaves the old file whole.
  return ini.Flush(path, nullptr, 0644);
}

}  // namespace fnk::fnksrv
