#pragma once
// Runs a helper program (systemctl) by absolute path with a fixed argument list: no shell,
// no PATH search, standard input and errors on /dev/null, default signal mask, a minimal
// environment. Waits for it and gives its exit status and the start of its output.
#include <string>
#include <vector>

namespace fnk::service {

struct ProgramResult {
  bool ran = false;     // started and exited normally
  int exitCode = -1;
  std::string output;   // standard output, at most 64 KiB
};

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace fnk::service
