/*
 * Manages one received file's names around a single descriptor. Open makes the file unnamed, or
 * under a hidden name; Link gives an unnamed file a hidden name; Hide and Publish close it after
 * linking; and Discard removes what is left. The device and inode taken at Open let Ours tell
 * whether a name still leads to this file before anything is unlinked.
 */
#include "files/received_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "message/uuid_text.hpp"

namespace transport {

namespace {

constexpr const char* HiddenPrefix = ".TRpart-";

std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string path = dir;
  // A dir without a trailing '/' gets one, so an empty dir yields "/" followed by the name.
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Gives the unnamed file open on fd the name `name`, which must be free.
bool LinkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Going through /proc follows the descriptor's link to the unnamed file; only ENOENT, taken to
  // mean there is no /proc, moves on to the by-descriptor form.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // No /proc: naming by descriptor needs CAP_DAC_READ_SEARCH.
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

ReceivedFile::~ReceivedFile() {
  if (!Published()) Discard();
}

ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_(std::move(other.dir_)),
      part_(std::move(other.part_)),
      published_(std::move(other.published_)),
      device_(other.device_),
      inode_(other.inode_) {
  // Clearing the moved-from object's names leaves its destructor nothing to discard.
  other.Reset();
}

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& other) noexcept {
  if (this != &other) {
    // An unpublished file held here is removed before it is replaced.
    if (!Published()) Discard();
    fd_ = std::exchange(other.fd_, -1);
    dir_ = std::move(other.dir_);
    part_ = std::move(other.part_);
    published_ = std::move(other.published_);
    device_ = other.device_;
    inode_ = other.inode_;
    other.Reset();
  }
  return *this;
}

void ReceivedFile::Reset() {
  dir_.clear();
  part_.clear();
  published_.clear();
  device_ = 0;
  inode_ = 0;
}

bool ReceivedFile::Open(const std::string& dir) {
  Discard();
  dir_ = dir;
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    // Only these two errors fall back to a hidden name created with O_EXCL and O_NOFOLLOW; any
    // other failure is returned as it is.
    if (errno != EOPNOTSUPP && errno != EISDIR) return false;
    part_ = JoinPath(dir, HiddenPrefix + NewUuidText());
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      part_.clear();
      return false;
    }
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  return true;
}

// The unnamed file gets a hidden name of its own.
bool ReceivedFile::Link() {
  if (!part_.empty()) return true;
  if (fd_ < 0) return false;
  // Eight tries with fresh UUIDs, retrying only while the chosen name already exists.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = JoinPath(dir_, HiddenPrefix + NewUuidText());
    if (LinkUnnamed(fd_, name)) {
      part_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReceivedFile::Ours(const std::string& name) const {
  struct stat st {};
  // lstat does not follow a symlink, so a link put in the name's place never counts as ours.
  return ::lstat(name.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool ReceivedFile::Hide() {
  if (fd_ < 0 || !Link()) return false;
  // If the close fails the file is discarded, leaving the caller with neither a descriptor nor a
  // name.
  if (::close(std::exchange(fd_, -1)) != 0) {
    Discard();
    return false;
  }
  return true;
}

bool ReceivedFile::Publish(const std::string& target) {
  // An open unnamed file is linked first, because rename needs a name to move from.
  if (fd_ >= 0 && !Link()) {
    Discard();
    return false;
  }
  if (part_.empty() || (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)) {
    Discard();
    return false;
  }
  // A rename replaces whatever has the target name in one step.
  if (::rename(part_.c_str(), target.c_str()) != 0) {
    Discard();
    return false;
  }
  part_.clear();
  published_ = target;
  return true;
}

void ReceivedFile::Discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!part_.empty() && Ours(part_)) ::unlink(part_.c_str());
  if (!published_.empty() && Ours(published_)) ::unlink(published_.c_str());
  part_.clear();
  published_.clear();
}

}  // namespace transport
