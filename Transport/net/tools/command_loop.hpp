#pragma once
// tr_peer's command mode: commands on standard input, one answer each on
// standard output. A failed command answers as well (the library's result,
// or "ERROR" and why) and names the failure on standard error.
#include <iosfwd>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "transport_library.hpp"

namespace tr_peer {

class CommandLoop {
 public:
  CommandLoop(const TransportLibrary& lib, bool labels);

  // Runs commands until "quit", "exit" or the end of `in`. The exit status:
  // 0, or 1 after a failed command or a received file that was not written.
  int Run(std::istream& in);

  // The command list, as the usage and the unknown-command answer show it.
  static const char* CommandList();

 private:
  struct Command;
  static const std::vector<Command>& Commands();
  static const Command* Find(const std::string& name);

  // One answer line: "label: value" with labels, else the value alone.
  void Answer(const char* label, const std::string& value);
  void PrintRecord(const std::string& record);
  // A failure: `why` on standard error, and "ERROR why" as the command's
  // answer unless it has `answered` already.
  void Fail(const std::string& why, bool answered = false);
  // Names each attached file of `record` that was not written.
  void CheckFiles(const std::string& record);
  std::string LogHint() const;

  // Argument `i` as a number from `min` to `max` (`range` names the range
  // when it is not that); false, and the failure told, when it is none.
  bool Number(const CommandLine& c, std::size_t i, const char* what, long long min, long long max,
              long long& out, const char* range = nullptr);

  void Log(const CommandLine& c);
  void Level(const CommandLine& c);
  void Create(const CommandLine& c);
  void Destroy(const CommandLine& c);
  void Temp(const CommandLine& c);
  void Delete(const CommandLine& c);
  void SendAny(const CommandLine& c);
  void Check(const CommandLine& c);
  void Get(const CommandLine& c);
  void Wait(const CommandLine& c);
  void FreePortCommand(const CommandLine& c);
  void Drain(const CommandLine& c);

  const TransportLibrary& lib_;
  const bool labels_;
  bool failed_ = false;
  bool created_ = false;
  std::string logPath_;  // the open log, empty when none
};

}  // namespace tr_peer
