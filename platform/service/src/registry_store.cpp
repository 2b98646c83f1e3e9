/*
 * Stores registry-style keys as nested folders under root_, each holding a "values" file in the
 * registry_values text format. Keys split on backslashes, and every component is opened with
 * openat relative to its parent using O_NOFOLLOW, so a symlinked component makes the open fail.
 * SetValue takes a flock on the key folder, reads and merges the values, and swaps in a new file
 * by temp file and rename. Reads take no lock and rely on the rename being atomic.
 */
#include "fnk/service/registry_store.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fnk/platform/number_format.hpp"

namespace fnk::service {
namespace {

constexpr const char* kValuesFile = "values";
// Caps the values file at 1 MiB.
constexpr off_t kMaxValuesFile = 1 << 20;

// Closes its descriptor on scope exit; release hands ownership to the caller.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int OpenFolder(int parent, const char* name, bool create) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST is tolerated when another process made the folder between the two calls; the folder
    // is then reopened.
    if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return -1;
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

// The root folder, made with its parents when create is set.
int OpenRoot(const std::string& root, bool create) {
  if (root.empty() || root[0] != '/') return -1;
  Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t pos = 1;
  while (current.get() >= 0 && pos < root.size()) {
    std::size_t end = root.find('/', pos);
    if (end == std::string::npos) end = root.size();
    // Empty components from "//" or a trailing '/' are skipped, e.g. "/a//b/" opens a and then b.
    if (end > pos) {
      Fd next(OpenFolder(current.get(), root.substr(pos, end - pos).c_str(), create));
      if (next.get() < 0) return -1;
      current.reset(next.release());
    }
    pos = end + 1;
  }
  return current.release();
}

std::optional<std::string> ReadSmallFile(int folder, const char* name) {
  // O_NONBLOCK keeps a FIFO at this name from blocking the open, and the S_ISREG check then
  // rejects it.
  Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // A missing file means no values yet and yields an empty text, while other open errors give
  // nullopt.
  if (fd.get() < 0) return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxValuesFile) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    // A file that shrinks while being read gives n == 0 and fails.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return text;
}

bool ReplaceFile(int folder, const char* name, const std::string& text) {
  // The temp name is ".values.<pid>", hidden and distinct per process.
  const std::string temp = std::string(".") + name + "." + platform::FormatUnsigned(static_cast<unsigned>(::getpid()));
  ::unlinkat(folder, temp.c_str(), 0);
  Fd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  // Sets 0644 regardless of the umask.
  bool ok = ::fchmod(fd.get(), 0644) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The fsync runs before rename so the new contents are on disk before they take over the name.
  ok = ok && ::fsync(fd.get()) == 0;
  // The rename replaces the file atomically, so readers see either the old or the new file.
  if (!ok || ::renameat(folder, temp.c_str(), folder, name) != 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return false;
  }
  return true;
}

bool HasSubfolders(int folder) {
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Errors count as having subfolders, so DeleteKey then refuses.
  if (copy < 0) return true;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return true;
  }
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW means a symlink to a folder does not count as a subfolder.
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) found = true;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::optional<std::vector<std::string>> RegistryStore::SplitKey(std::string_view key) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = key.find('\\', pos);
    const std::string_view name = key.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Rejects empty components (as from "a\\\\b" or a trailing backslash), "." and "..", and names
    // over 255 bytes.
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return std::nullopt;
    for (char c : name) {
      // A '/' would let one component span several folders in openat.
      if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    }
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return names;
}

int RegistryStore::OpenKey(std::string_view key, bool create) const {
  const std::optional<std::vector<std::string>> names = SplitKey(key);
  if (!names) return -1;
  Fd current(OpenRoot(root_, create));
  for (const std::string& name : *names) {
    // With create false, a missing intermediate folder ends the walk with -1.
    if (current.get() < 0) return -1;
    Fd next(OpenFolder(current.get(), name.c_str(), create));
    current.reset(next.release());
  }
  return current.release();
}

bool RegistryStore::SetValue(std::string_view key, const RegistryValue& value) const {
  if (value.name.empty()) return false;
  Fd folder(OpenKey(key, true));
  // The exclusive lock lasts until folder closes on return, serializing read-modify-write between
  // SetValue calls.
  if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX) != 0) return false;
  const std::optional<std::string> text = ReadSmallFile(folder.get(), kValuesFile);
  std::optional<std::vector<RegistryValue>> values = text ? ParseRegistryValues(*text) : std::nullopt;
  // An unreadable or unparsable file is treated as empty, so its old values are lost.
  if (!values) values.emplace();  // a damaged file is replaced
  bool replaced = false;
  for (RegistryValue& old : *values) {
    // Names match case-insensitively, and a replaced value keeps its position in the file.
    if (SameValueName(old.name, value.name)) {
      old = value;
      replaced = true;
    }
  }
  if (!replaced) values->push_back(value);
  return ReplaceFile(folder.get(), kValuesFile, FormatRegistryValues(*values));
}

std::optional<std::vector<RegistryValue>> RegistryStore::GetValues(std::string_view key) const {
  Fd folder(OpenKey(key, false));
  if (folder.get() < 0) return std::nullopt;
  const std::optional<std::string> text = ReadSmallFile(folder.get(), kValuesFile);
  // A missing key or a damaged file gives nullopt, while a key without a values file gives an
  // empty list.
  if (!text) return std::nullopt;
  return ParseRegistryValues(*text);
}

std::optional<RegistryValue> RegistryStore::GetValue(std::string_view key, std::string_view name) const {
  const std::optional<std::vector<RegistryValue>> values = GetValues(key);
  if (!values) return std::nullopt;
  for (const RegistryValue& value : *values) {
    if (SameValueName(value.name, name)) return value;
  }
  return std::nullopt;
}

bool RegistryStore::KeyExists(std::string_view key) const {
  Fd folder(OpenKey(key, false));
  return folder.get() >= 0;
}

bool RegistryStore::DeleteKey(std::string_view key) const {
  const std::optional<std::vector<std::string>> names = SplitKey(key);
  if (!names) return false;
  // Drops the last component and its separator, e.g. "a\\b\\c" (5 chars, last "c") gives substr(0,
  // 3) = "a\\b"; a one-component key makes an empty string and the root is opened instead.
  const std::string parentKey(key.substr(0, key.size() - names->back().size() - (names->size() > 1 ? 1 : 0)));
  Fd parent(names->size() > 1 ? OpenKey(parentKey, false) : OpenRoot(root_, false));
  if (parent.get() < 0) return false;
  Fd folder(OpenFolder(parent.get(), names->back().c_str(), false));
  // Only keys without subkeys can be deleted.
  if (folder.get() < 0 || HasSubfolders(folder.get())) return false;
  // The values file goes first because the folder can be removed only when empty; any other file
  // left there makes the final unlinkat fail.
  if (::unlinkat(folder.get(), kValuesFile, 0) != 0 && errno != ENOENT) return false;
  return ::unlinkat(parent.get(), names->back().c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace fnk::service
