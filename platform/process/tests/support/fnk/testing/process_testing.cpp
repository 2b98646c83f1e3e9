/*
 * Helpers for the process tests. They start programs with a changed environment, collect
 * children's exit statuses, read the records the FNK_STANDIN program writes, make temporary
 * folders, rerun a test in a PID namespace, and open a listening socket. ReapChildren fills one
 * shared status map, which WaitExit and HasEnded read. WaitExit removes the entry it returns, and
 * HasEnded leaves it.
 */
#include "fnk/testing/process_testing.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace fnk::testing {

// The environment is environ minus every name in env or unset, with env's pairs appended. argv[0]
// is used as the path with no PATH search, and a failed spawn returns -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::vector<std::string>& unset, const std::string& cwd) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0 && std::find(unset.begin(), unset.end(), name) == unset.end()) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

namespace {
// Statuses of the children that ReapChildren collected.
std::map<pid_t, int>& Reaped() {
  static std::map<pid_t, int> reaped;
  return reaped;
}
}  // namespace

// Returns the exit code, or 128 plus the signal for a killed child. On timeout it kills the child,
// waits one more timeout for it to be collected, drops its status and returns -1.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto& reaped = Reaped();
  const bool ended = WaitUntil([&] { return reaped.count(pid) > 0; }, timeout);
  if (!ended) {
    kill(pid, SIGKILL);
    WaitUntil([&] { return reaped.count(pid) > 0; }, timeout);
    reaped.erase(pid);
    return -1;
  }
  const int status = reaped[pid];
  reaped.erase(pid);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

bool HasEnded(pid_t pid) {
  ReapChildren();
  return Reaped().count(pid) > 0;
}

// Collects, without blocking, every child that has already ended. A later status for the same pid
// replaces the earlier one.
void ReapChildren() {
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) Reaped()[pid] = status;
}

std::vector<StartRecord> ReadRecords(const std::string& folder) {
  std::vector<StartRecord> records;
  std::error_code ec;
  // A missing folder sets ec and yields an empty result. Only ".rec" files are read, which skips a
  // ".rec.part" still being written.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".rec") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StartRecord record;
    std::size_t pos = 0;
    while (pos < data.size()) {
      const std::size_t end = data.find('\0', pos);
      const std::string field = data.substr(pos, end - pos);
      const std::size_t eq = field.find('=');
      // Fields keyed exactly "arg" form the argument list in order. Other keys go into the map,
      // and a later duplicate replaces an earlier one.
      if (field.compare(0, eq, "arg") == 0) {
        record.args.push_back(field.substr(eq + 1));
      } else {
        record.fields[field.substr(0, eq)] = field.substr(eq + 1);
      }
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    records.push_back(std::move(record));
  }
  // Records are ordered by their "time" field, so the earliest start comes first.
  std::sort(records.begin(), records.end(), [](const StartRecord& a, const StartRecord& b) {
    return std::stoll(a.fields.at("time")) < std::stoll(b.fields.at("time"));
  });
  return records;
}

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is absolute, and mkdtemp fills in the XXXXXX in place.
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/fnk-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchFolder::CopyProgram(const std::string& source, const std::string& name) const {
  const std::string target = path_ + "/" + name;
  // An existing copy may be running: keep it.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::skip_existing);
  // The copy is made executable whatever the source's mode, including when an existing copy was
  // kept.
  chmod(target.c_str(), 0755);
  return target;
}

bool InsidePidNamespace() {
  const char* value = std::getenv("FNK_TEST_PIDNS");
  // This is true only in the rerun that RunCurrentTestInPidNamespace starts, where the variable is
  // "1" and the process is PID 1 of its namespace.
  return value != nullptr && std::strcmp(value, "1") == 0 && getpid() == 1;
}

int RunCurrentTestInPidNamespace(std::string& why) {
  if (geteuid() != 0) {
    why = "needs root to make a PID namespace (unshare --pid --fork --mount-proc)";
    return -1;
  }
  if (access("/usr/bin/unshare", X_OK) != 0) {
    why = "needs /usr/bin/unshare (util-linux)";
    return -1;
  }
  // The probe runs once per test binary, and its result serves every later call.
  static const bool namespaces_work =
      WaitExit(Spawn({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"})) == 0;
  if (!namespaces_work) {
    why = "unshare --pid --fork --mount-proc /bin/true fails here (no namespace rights)";
    return -1;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) {
    why = "cannot read /proc/self/exe";
    return -1;
  }
  self[n] = '\0';
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // Reruns this binary, filtered to the current test, in a new PID namespace with its own /proc
  // mount.
  const pid_t pid = Spawn({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child", self, filter},
                          {{"FNK_TEST_PIDNS", "1"}});
  if (pid < 0) {
    why = "cannot start unshare";
    return -1;
  }
  const int rc = WaitExit(pid, std::chrono::minutes(2));
  if (rc < 0) std::fprintf(stderr, "the test timed out inside its PID namespace\n");
  // A timeout is reported as 124; otherwise the child's code, or 128 plus a signal, is passed on.
  return rc < 0 ? 124 : rc;
}

// The zeroed address asks for any free loopback port, which getsockname reads back into *port when
// a pointer is given. The descriptor lacks close-on-exec, so children inherit it.
int ListeningSocket(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (port != nullptr) *port = ntohs(addr.sin_port);
  return fd;
}

std::vector<std::pair<std::string, std::string>> PsList() {
  std::vector<std::pair<std::string, std::string>> list;
  FILE* ps = popen("ps -e -o stat=,comm=", "r");
  if (ps == nullptr) return list;
  char line[512];
  while (std::fgets(line, sizeof line, ps) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Each line is a state word and a command name. The name is everything after the blanks that
    // follow the state, so names with spaces stay whole, and lines missing either part are
    // skipped.
    const std::size_t start = text.find_first_not_of(' ');
    const std::size_t blank = text.find(' ', start);
    if (start == std::string::npos || blank == std::string::npos) continue;
    const std::size_t name = text.find_first_not_of(' ', blank);
    if (name == std::string::npos) continue;
    list.emplace_back(text.substr(start, blank - start), text.substr(name));
  }
  pclose(ps);
  return list;
}

}  // namespace fnk::testing
