/*
 * Holds the temporary directory in one state object that is never freed. std::call_once runs
 * InitTempDir on the first GetTempDir or SetTempDir, and the mutex guards the string because
 * SetTempDir may replace it while others read it.
 */
#include "files/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fnk/platform/temp_path.hpp>

#include "log/log.hpp"

namespace transport {
namespace {

// Never destroyed: I/O threads may still decode while the process exits.
struct TempDirState {
  std::once_flag once;
  std::mutex mutex;
  std::string dir;
};

TempDirState& State() {
  static TempDirState* state = new TempDirState;
  return *state;
}

// A directory that only we can write into, not reached through a link.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // Any group or other write bit (mode & 022) disqualifies the path, and so does a symlink,
  // because lstat does not follow it.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

std::string MakeFallback(const std::string& base) {
  std::vector<char> name(base.begin(), base.end());
  const char suffix[] = ".XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminating zero
  // mkdtemp replaces the six X's and creates the directory with mode 0700; an empty result means
  // it failed.
  if (::mkdtemp(name.data()) == nullptr) return {};
  return std::string(name.data());
}

std::string DefaultTempDir() {
  int error = 0;
  std::string folder = fnk::platform::TempPath(&error);
  if (folder.empty()) {
    Log(0, std::string("Error getting temp path! ") + std::strerror(error));
    folder = "/tmp/";
  }
  std::string name = fnk::platform::TempFileName(folder, "TR", 3, &error);
  if (name.empty()) name = folder + "TR3.TMP";
  // An existing name is accepted here and judged by IsPrivateDirectory below.
  if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) error = errno;
  if (IsPrivateDirectory(name)) return name;
  std::string fallback = MakeFallback(name);
  Log(0, "Temp directory " + name + " is not a private directory! Using " +
             (fallback.empty() ? name : fallback) + ".");
  // If mkdtemp also fails, the unchecked name is used anyway.
  return fallback.empty() ? name : fallback;
}

void RunInitOnce() {
  std::call_once(State().once, InitTempDir);
}

}  // namespace

void InitTempDir() {
  // The directory is made outside the lock, which is held only to store it.
  std::string dir = DefaultTempDir();
  std::lock_guard<std::mutex> lock(State().mutex);
  State().dir = std::move(dir);
}

std::string GetTempDir() {
  RunInitOnce();
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().dir;
}

void SetTempDir(std::string dir) {
  // Running the initialisation first means a later first use cannot overwrite the directory set
  // here.
  RunInitOnce();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::lock_guard<std::mutex> lock(State().mutex);
  State().dir = std::move(dir);
}

}  // namespace transport
