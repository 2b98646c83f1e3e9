/*
 * Starts a program detached from the caller and turns the outcome into shell-style result codes.
 * ShellOpen checks its inputs, makes the name absolute and prepares a SpawnPlan. It then forks a
 * middle process that only calls plan.Spawn() and exits with the spawn's errno. The caller waits
 * for that process and passes its exit status to ShellCodeFromErrno, where 0 becomes
 * kShellStarted.
 */
#include "fnk/platform/shell_open.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fnk/platform/command_line.hpp"

extern char** environ;

namespace fnk::platform {
namespace {

// Relative names are joined to the caller's current folder, and on a getcwd failure the name comes
// back unchanged. This matters because the chdir file action runs before the program is looked up,
// so a relative name would otherwise be searched for in `directory`.
std::string Absolute(const std::string& file) {
  if (!file.empty() && file[0] == '/') return file;
  std::string cwd(4096, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return file;
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.back() != '/') cwd += '/';
  return cwd + file;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Everything posix_spawn needs, prepared before the fork so that the forked
// process only spawns and exits.
class SpawnPlan {
 public:
  // argv_ and envp_ hold raw pointers into path_, args_ and the caller's environ strings. That is
  // why copying is deleted, and why environ must stay unchanged until Spawn runs.
  SpawnPlan(const std::string& path, const std::string& parameters, const std::string& directory)
      : path_(path), args_(SplitCommandLine(parameters)) {
    argv_.push_back(path_.data());
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      // Every variable except NOTIFY_SOCKET is passed on.
      if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) envp_.push_back(*e);
    }
    envp_.push_back(nullptr);

    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    // Standard error shares the /dev/null descriptor of standard output, so this must come after
    // the open of descriptor 1.
    posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    // nothing else of the caller: a listening socket or lock it holds stays its own
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());

    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The program starts in a session of its own, with no blocked signals and every signal at its
    // default action, whatever the caller blocked or ignored.
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // The errno of the start, 0 on success.
  int Spawn() const {
    pid_t pid;
    // The pid is dropped because the middle process exits right after this call.
    return posix_spawn(&pid, path_.c_str(), &actions_, &attr_, argv_.data(), envp_.data());
  }

 private:
  std::string path_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

int ShellCodeFromErrno(int error, const std::string& file) {
  switch (error) {
    case 0:
      return kShellStarted;
    case ENOENT: {
      // ENOENT is split by whether the name's folder exists. For /a/b/x.exe, an existing /a/b/
      // gives kShellFileNotFound and a missing one gives kShellPathNotFound.
      const std::size_t slash = file.rfind('/');
      const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
      return IsDirectory(folder) ? kShellFileNotFound : kShellPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kShellPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kShellAccessDenied;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
    case EMFILE:
    case ENFILE:
      return kShellOutOfMemory;
    case ENOEXEC:
    case ELIBBAD:
      return kShellBadFormat;
    default:
      return kShellFileNotFound;
  }
}

int ShellOpen(const std::string& file, const std::string& parameters, const std::string& directory) {
  if (file.empty()) return kShellFileNotFound;
  if (!directory.empty() && !IsDirectory(directory)) return kShellPathNotFound;
  const std::string path = Absolute(file);
  const SpawnPlan plan(path, parameters, directory);

  // A middle process starts the program and exits at once, so the program
  // is handed to the reaper of the caller's namespace.
  const pid_t middle = fork();
  if (middle < 0) return ShellCodeFromErrno(errno, path);
  // The spawn's errno becomes the exit status, which the parent reads back with WEXITSTATUS.
  if (middle == 0) _exit(plan.Spawn() & 0xFF);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(middle, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return kShellOutOfMemory;
  // A middle process ended by a signal leaves no errno, so it is reported like a failed wait.
  if (!WIFEXITED(status)) return kShellOutOfMemory;
  return ShellCodeFromErrno(WEXITSTATUS(status), path);
}

}  // namespace fnk::platform
