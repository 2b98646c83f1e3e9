#include "spine/output_folder.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fnk/platform/temp_path.hpp"

namespace fnk::sa {
namespace {

char CurrentPath[kMaxPath];

void SetCurrentPath(const std::string& path) {
  std::memset(CurrentPath, 0, sizeof CurrentPath);
  if (path.size() < sizeof CurrentPath) std::memcpy(CurrentPath, path.data(), path.size());
}

bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string OutputFolder() {
  const std::string temp = platform::TempPath();
  if (temp.empty()) return {};
  const std::string folder = platform::TempFileName(temp, "FNK", 3);
  if (folder.empty() || folder.size() >= kMaxPath) return {};
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!IsPrivateFolder(folder)) return {};
  return folder;
}

std::string FormOutputFile(std::string_view prefix, unsigned number) {
  SetCurrentPath({});
  const std::string folder = OutputFolder();
  if (folder.empty()) return {};
  std::string path = platform::TempFileName(folder, prefix, number);
  if (path.empty() || path.size() >= kMaxPath) return {};
  SetCurrentPath(path);
  return path;
}

std::string PrepareOutputFile(std::string_view prefix, unsigned number) {
  std::string path = FormOutputFile(prefix, number);
  if (path.empty()) return {};
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    struct stat st {};
    ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ok = ::close(fd) == 0 && ok;
  }
  if (!ok) {
    SetCurrentPath({});
    return {};
  }
  return path;
}

const char* CurrentOutputPath() { return CurrentPath; }

}  // namespace fnk::sa
