#pragma once
// A snapshot of the running processes from a /proc folder: the name (comm)
// of every process, and the state of single processes and their threads on
// request. Between
// snapshots it keeps the name files of up to a few thousand processes open,
// so a repeated snapshot reads each known process with one call.
#include <string>
#include <unordered_map>
#include <vector>

namespace fnk::platform {

struct ProcessName {
  int pid = 0;
  std::string name;
};

class ProcessList {
 public:
  explicit ProcessList(std::string proc_root = "/proc");
  ~ProcessList();
  ProcessList(const ProcessList&) = delete;
  ProcessList& operator=(const ProcessList&) = delete;

  // Every numbered entry whose name could be read. False when the folder
  // cannot be opened or read.
  bool Read(std::vector<ProcessName>& out);

  // The name of a process that the last Read listed, through the name file
  // kept open since: false when that process is gone (even when its number is
  // in use again) or no file was kept for it.
  bool KnownName(int pid, std::string& name);

  // The state letter from the process's stat line; '\0' when it is gone or
  // the line cannot be read.
  char State(int pid) const;

  // True while any thread of the process lives: a leader that has ended (state Z)
  // while other threads of it run still counts; a process whose threads all ended
  // (a zombie, or one being removed) does not.
  bool Runs(int pid) const;

 private:
  // The name of one process into buf: from its open name file, or opened now.
  ssize_t ReadName(int dir, int pid, char* buf, std::size_t size);
  void CloseAll();

  std::string root_;
  std::unordered_map<int, int> name_files_;  // pid -> open comm file
  std::size_t max_open_;
};

}  // namespace fnk::platform
