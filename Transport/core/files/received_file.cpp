#include "files/received_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "message/uuid_text.hpp"

namespace transport {

namespace {

std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Gives the unnamed file open on fd the name `target`; an existing file of
// that name is replaced.
bool LinkInto(int fd, const std::string& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
      // No /proc: naming by descriptor needs CAP_DAC_READ_SEARCH.
      linked = ::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH);
    }
    if (linked == 0) return true;
    if (errno != EEXIST || ::unlink(target.c_str()) != 0) return false;
  }
  return false;
}

}  // namespace

ReceivedFile::~ReceivedFile() {
  if (!Published()) Discard();
}

ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      part_(std::move(other.part_)),
      published_(std::move(other.published_)) {
  other.part_.clear();
  other.published_.clear();
}

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& other) noexcept {
  if (this != &other) {
    if (!Published()) Discard();
    fd_ = std::exchange(other.fd_, -1);
    part_ = std::move(other.part_);
    published_ = std::move(other.published_);
    other.part_.clear();
    other.published_.clear();
  }
  return *this;
}

bool ReceivedFile::Open(const std::string& dir) {
  Discard();
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ >= 0) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR) return false;
  part_ = JoinPath(dir, ".TRpart-" + NewUuidText());
  fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) part_.clear();
  return fd_ >= 0;
}

bool ReceivedFile::Publish(const std::string& target) {
  if (fd_ < 0) return false;
  bool ok;
  if (part_.empty()) {
    ok = LinkInto(fd_, target);
    ok = ::close(std::exchange(fd_, -1)) == 0 && ok;
    if (!ok) ::unlink(target.c_str());
  } else {
    ok = ::close(std::exchange(fd_, -1)) == 0 && ::rename(part_.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(part_.c_str());
    part_.clear();
  }
  if (ok) published_ = target;
  return ok;
}

void ReceivedFile::Discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!part_.empty()) ::unlink(part_.c_str());
  if (!published_.empty()) ::unlink(published_.c_str());
  part_.clear();
  published_.clear();
}

}  // namespace transport
