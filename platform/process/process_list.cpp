/*
 * Lists processes by scanning the numbered entries of a /proc-like folder and reading each comm
 * file. Descriptors of comm files that read successfully stay in name_files_, up to max_open_, so
 * the next Read needs one pread per known process. Each Read rebuilds that cache: entries still
 * listed move back, the others are closed, and a folder failure drops them all. State and Runs
 * open the folder afresh on every call and accept a stat line only when its pid is the one asked
 * for.
 */
#include "fnk/platform/process_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "fnk/platform/stat_line.hpp"

namespace fnk::platform {
namespace {

// Reads a small file below the folder into buf; the byte count, -1 on failure.
ssize_t ReadSmall(int dir, const char* path, char* buf, std::size_t size) {
  // Only one read is done, so only the first size bytes of the file are seen.
  const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n;
}

// The state letter of the stat line at `path` below the folder for `pid`; '\0'
// when it cannot be read.
char StateIn(int dir, const char* path, int pid) {
  char buf[512];
  const ssize_t n = ReadSmall(dir, path, buf, sizeof buf);
  if (n <= 0) return '\0';
  StatLine line;
  // A line that does not parse, or that names another pid, counts as unreadable.
  if (!ParseStatLine(std::string_view(buf, static_cast<std::size_t>(n)), line) || line.pid != pid) return '\0';
  return line.state;
}

// "<pid>/<file>" into buf (large enough for any int).
const char* EntryPath(char* buf, std::size_t size, int pid, std::string_view file) {
  // The end bound leaves room for '/', the file name and the NUL. With size 32 and a four-letter
  // name, 26 bytes remain, more than the 11 any int needs, so ec is never an error.
  auto [end, ec] = std::to_chars(buf, buf + size - file.size() - 2, pid);
  (void)ec;
  *end++ = '/';
  end = std::copy(file.begin(), file.end(), end);
  *end = '\0';
  return buf;
}

}  // namespace

ProcessList::ProcessList(std::string proc_root) : root_(std::move(proc_root)) {
  // At most a quarter of the descriptors the process may open.
  rlimit limit{};
  // Falls back to 1024 when the limit cannot be read. For example, 1024 allows 256 kept files,
  // while 65536 would allow 16384 and is capped at 4096.
  const rlim_t soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  max_open_ = static_cast<std::size_t>(std::min<rlim_t>(soft / 4, 4096));
}

ProcessList::~ProcessList() { CloseAll(); }

void ProcessList::CloseAll() {
  for (const auto& [pid, fd] : name_files_) close(fd);
  name_files_.clear();
}

ssize_t ProcessList::ReadName(int dir, int pid, char* buf, std::size_t size) {
  const auto cached = name_files_.find(pid);
  if (cached != name_files_.end()) {
    // Fails once that process has ended, even when its number is in use again.
    const ssize_t n = pread(cached->second, buf, size, 0);
    if (n > 0) return n;
    close(cached->second);
    name_files_.erase(cached);
  }
  char path[32];
  const int fd = openat(dir, EntryPath(path, sizeof path, pid, "comm"), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = pread(fd, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  // A descriptor is kept only after a successful read and below the cap, so failed or surplus
  // opens hold nothing.
  if (n > 0 && name_files_.size() < max_open_) {
    name_files_.emplace(pid, fd);
  } else {
    close(fd);
  }
  return n;
}

bool ProcessList::KnownName(int pid, std::string& name) {
  const auto cached = name_files_.find(pid);
  if (cached == name_files_.end()) return false;
  char buf[64];
  ssize_t n;
  do {
    n = pread(cached->second, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  std::size_t len = static_cast<std::size_t>(n);
  if (buf[len - 1] == '\n') --len;
  name.assign(buf, len);
  return true;
}

bool ProcessList::Read(std::vector<ProcessName>& out) {
  out.clear();
  const int dir = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    CloseAll();
    return false;
  }
  // closedir also closes the descriptor given to fdopendir, so a duplicate is listed while dir
  // stays open for the openat calls in ReadName.
  const int list_fd = dup(dir);
  DIR* list = list_fd < 0 ? nullptr : fdopendir(list_fd);
  if (list == nullptr) {
    if (list_fd >= 0) close(list_fd);
    close(dir);
    CloseAll();
    return false;
  }
  bool ok = true;
  char buf[64];
  std::unordered_map<int, int> previous;
  // name_files_ starts each pass empty. A pid seen again gets its file back before ReadName, and
  // whatever is left in previous belongs to processes no longer listed.
  previous.swap(name_files_);  // entries seen again move back
  for (;;) {
    // errno is cleared so that a null from readdir can tell the end (errno still 0) from an error.
    errno = 0;
    const dirent* entry = readdir(list);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    // The first-character test skips ".", ".." and names with leading zeros. The full-length
    // from_chars check then rejects trailing text and overflow.
    if (name[0] < '1' || name[0] > '9') continue;
    int pid = 0;
    const char* last = name + std::char_traits<char>::length(name);
    const auto [ptr, ec] = std::from_chars(name, last, pid);
    if (ec != std::errc() || ptr != last) continue;
    const auto known = previous.find(pid);
    if (known != previous.end()) {
      name_files_.insert(*known);
      previous.erase(known);
    }
    const ssize_t n = ReadName(dir, pid, buf, sizeof buf);
    if (n <= 0) continue;  // gone meanwhile
    std::size_t len = static_cast<std::size_t>(n);
    if (buf[len - 1] == '\n') --len;
    out.push_back(ProcessName{pid, std::string(buf, len)});
  }
  closedir(list);
  close(dir);
  for (const auto& [pid, fd] : previous) close(fd);  // no longer listed
  // After a read error even the files moved back are closed, so the next Read reopens everything.
  if (!ok) CloseAll();
  return ok;
}

char ProcessList::State(int pid) const {
  const int dir = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return '\0';
  char path[32];
  const char state = StateIn(dir, EntryPath(path, sizeof path, pid, "stat"), pid);
  close(dir);
  return state;
}

bool ProcessList::Runs(int pid) const {
  const char state = State(pid);
  // '\0' means gone or unreadable and X or x means dead; every other state except Z counts as
  // running.
  if (state == '\0' || state == 'X' || state == 'x') return false;
  if (state != 'Z') return true;
  // The leader has ended: the process runs on while another of its threads lives.
  char path[32];
  // Entries of the task folder are thread ids, and each stat is opened relative to that folder.
  const std::string tasks = root_ + "/" + EntryPath(path, sizeof path, pid, "task");
  const int dir = open(tasks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const int list_fd = dup(dir);
  DIR* list = list_fd < 0 ? nullptr : fdopendir(list_fd);
  if (list == nullptr) {
    if (list_fd >= 0) close(list_fd);
    close(dir);
    return false;
  }
  bool alive = false;
  while (const dirent* entry = readdir(list)) {
    int tid = 0;
    const char* name = entry->d_name;
    const char* last = name + std::char_traits<char>::length(name);
    const auto [ptr, ec] = std::from_chars(name, last, tid);
    // Skips the leader, already known to be Z, and names that are not whole numbers, such as "."
    // and "..".
    if (ec != std::errc() || ptr != last || tid == pid) continue;
    const char thread = StateIn(dir, EntryPath(path, sizeof path, tid, "stat"), tid);
    // The first thread whose state is readable and not ended settles the answer.
    if (thread != '\0' && thread != 'Z' && thread != 'X' && thread != 'x') {
      alive = true;
      break;
    }
  }
  closedir(list);
  close(dir);
  return alive;
}

}  // namespace fnk::platform
