#pragma once
// Runs a check in a child process on a small tmpfs of its own (a private
// mount namespace: needs root), so that a full disk is real, not pretended.
//
//   int failed = fnk::testenv::OnSmallTmpfs("64k", [](const std::string& dir) { ...; return failures; });
//   if (failed == fnk::testenv::kNoTmpfs) FNK_FIXTURE_UNAVAILABLE("no tmpfs in a mount namespace");
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace fnk::testenv {

inline constexpr int kNoTmpfs = 100;

// The child's exit code: what `check` returned (keep it below 100), kNoTmpfs
// when the tmpfs cannot be made, 101 when the child died.
inline int OnSmallTmpfs(const std::string& size, const std::function<int(const std::string& dir)>& check) {
  if (geteuid() != 0) return kNoTmpfs;
  char pattern[] = "/tmp/fnk-tmpfs-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return kNoTmpfs;
  const std::string dir = pattern;
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string options = "size=" + size + ",mode=0700";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _exit(kNoTmpfs);
    }
    const int failed = check(dir);
    std::fflush(nullptr);
    _exit(failed);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  rmdir(dir.c_str());
  if (pid < 0) return kNoTmpfs;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Fills the file system of `dir` with one file until nothing more fits.
inline void FillDisk(const std::string& dir) {
  std::FILE* f = std::fopen((dir + "/filler").c_str(), "wb");
  if (f == nullptr) return;
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
  // The last partial block too.
  if ((f = std::fopen((dir + "/filler2").c_str(), "wb")) != nullptr) {
    while (std::fputc('f', f) != EOF && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
}

}  // namespace fnk::testenv
