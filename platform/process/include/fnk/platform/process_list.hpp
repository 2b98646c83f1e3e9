#pragma once
// A snapshot of the running processes from a /proc folder: the name (comm)
// of every process, and the state of single processes on request.
#include <string>
#include <vector>

namespace fnk::platform {

struct ProcessName {
  int pid = 0;
  std::string name;
};

class ProcessList {
 public:
  explicit ProcessList(std::string proc_root = "/proc");

  // Every numbered entry whose name could be read. False when the folder
  // cannot be opened or read.
  bool Read(std::vector<ProcessName>& out) const;

  // The state letter from the process's stat line; '\0' when it is gone or
  // the line cannot be read.
  char State(int pid) const;

 private:
  std::string root_;
};

}  // namespace fnk::platform
