#pragma once
// Starts a program the way the shell's "Open" verb does, without a shell:
// detached in a session of its own, never a child of the caller.
#include <string>

namespace fnk::platform {

// Results at most 32 are errors, as the shell reports them.
constexpr int kShellFileNotFound = 2;
constexpr int kShellPathNotFound = 3;
constexpr int kShellAccessDenied = 5;
constexpr int kShellOutOfMemory = 8;
constexpr int kShellBadFormat = 11;
constexpr int kShellStarted = 42;

// Runs `file` (relative names are taken from the current folder; no PATH
// search) with `parameters` split as a Windows program splits its command
// line, in `directory` (empty: the current folder). Standard input and output
// go to /dev/null and no other descriptor of the caller is inherited; the signal
// mask and dispositions are the defaults; the environment is the caller's
// without NOTIFY_SOCKET. Returns kShellStarted
// or one of the error codes above.
int ShellOpen(const std::string& file, const std::string& parameters, const std::string& directory);

// The shell's code for an errno value of a failed start of `file`.
int ShellCodeFromErrno(int error, const std::string& file);

}  // namespace fnk::platform
