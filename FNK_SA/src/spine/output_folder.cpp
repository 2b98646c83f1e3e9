/*
 * Prepares an operation's output file inside a private folder in the temporary folder.
 * OpenOutputFolder creates or opens the folder and checks it through its descriptor.
 * FormOutputFile names the file in that folder, and PrepareOutputFile creates or truncates it.
 * CurrentPath records the file's path for CurrentOutputPath and is emptied whenever a step fails.
 */
#include "spine/output_folder.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fnk/platform/temp_path.hpp"

namespace fnk::sa {
namespace {

// A zero-filled static buffer; a path of kMaxPath characters or more leaves it empty.
char CurrentPath[kMaxPath];

void SetCurrentPath(const std::string& path) {
  std::memset(CurrentPath, 0, sizeof CurrentPath);
  if (path.size() < sizeof CurrentPath) std::memcpy(CurrentPath, path.data(), path.size());
}

// Ours, a directory, not writable by group or others; then closed to them.
bool AcceptFolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  // An owned folder is narrowed to 0700 only when group or others still have read or enter rights.
  return (st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0;
}

}  // namespace

int OpenOutputFolder(std::string& path) {
  path.clear();
  const std::string temp = platform::TempPath();
  if (temp.empty()) return -1;
  const std::string folder = platform::TempFileName(temp, "FNK", 3);
  if (folder.empty() || folder.size() >= kMaxPath) return -1;
  // An existing folder is accepted here because it is checked through the opened descriptor, not
  // through its path.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  // O_NOFOLLOW refuses a link in place of the folder; O_DIRECTORY refuses anything that is not a
  // folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!AcceptFolder(fd)) {
    ::close(fd);
    return -1;
  }
  path = folder;
  return fd;
}

OutputFile FormOutputFile(std::string_view prefix, unsigned number) {
  // Emptied first, so every early return leaves CurrentOutputPath "".
  SetCurrentPath({});
  std::string folder_path;
  const int folder = OpenOutputFolder(folder_path);
  if (folder < 0) return {};
  std::string path = platform::TempFileName(folder_path, prefix, number);
  if (path.empty() || path.size() >= kMaxPath) {
    ::close(folder);
    return {};
  }
  // If there is no '/', npos + 1 wraps to 0 and the whole path becomes the name used with openat.
  std::string name = path.substr(path.rfind('/') + 1);
  SetCurrentPath(path);
  return OutputFile(folder, std::move(name), std::move(path));
}

OutputFile PrepareOutputFile(std::string_view prefix, unsigned number) {
  OutputFile file = FormOutputFile(prefix, number);
  if (!file.Ok()) return {};
  const int fd = ::openat(file.Folder(), file.Name().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    struct stat st {};
    ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A failed close also fails the preparation; the folder descriptor stays open inside the
    // returned OutputFile.
    ok = ::close(fd) == 0 && ok;
  }
  if (!ok) {
    SetCurrentPath({});
    return {};
  }
  return file;
}

const char* CurrentOutputPath() { return CurrentPath; }

}  // namespace fnk::sa
