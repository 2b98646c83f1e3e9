/*
 * Reads tr_peer commands line by line and looks each name up in a fixed table of argument count,
 * syntax and member handler. A handler runs only when the parsed count matches exactly. Handlers
 * call the loaded transport library through lib_ and print their answers in plain or labelled
 * form. Fail marks failed_ and echoes the reason to stderr. created_ and logPath_ follow create,
 * destroy and log, so later failures can say why. failed_ sets the exit status for quit, exit and
 * end of input.
 */
#include "command_loop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fnk/platform/codepage.hpp>
#include <fnk/platform/number_format.hpp>

#include "free_port.hpp"
#include "record_fields.hpp"

namespace tr_peer {

namespace {

// This is the id a send export answers with when no message was built; SendAny compares against
// it.
constexpr int InvalidMessageId = 2147483647;

// A path text of the library's boundary as the file system sees it.
std::string LocalPath(const std::string& text) {
  return fnk::platform::BoundaryToUtf8(text, fnk::platform::CodePageFromEnvironment());
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The log file is there and open to appending, as the library needs it.
bool Appendable(const std::string& path) {
  // Without O_CREAT this only tests a file that already exists; it never makes one.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return file;
}

}  // namespace

// One row of the command table. arguments is the exact count Run demands, and syntax is quoted
// when the count is wrong. A null run marks exit and quit, which Run handles itself.
struct CommandLoop::Command {
  const char* name;
  int arguments;
  const char* syntax;
  void (CommandLoop::*run)(const CommandLine&);
};

const std::vector<CommandLoop::Command>& CommandLoop::Commands() {
  // Built once on first use. Find scans it in order. The four send names share SendAny, which
  // picks the export by name.
  static const std::vector<Command> commands = {
      {"log", 1, "log PATH", &CommandLoop::Log},
      {"level", 1, "level N", &CommandLoop::Level},
      {"create", 2, "create PORT LEVEL", &CommandLoop::Create},
      {"destroy", 0, "destroy", &CommandLoop::Destroy},
      {"temp", 1, "temp DIR", &CommandLoop::Temp},
      {"delete", 1, "delete LIST", &CommandLoop::Delete},
      {"send", 3, "send PORT HOST TEXT", &CommandLoop::SendAny},
      {"sendnw", 3, "sendnw PORT HOST TEXT", &CommandLoop::SendAny},
      {"senddel", 3, "senddel PORT HOST TEXT", &CommandLoop::SendAny},
      {"senddelnw", 3, "senddelnw PORT HOST TEXT", &CommandLoop::SendAny},
      {"check", 3, "check PORT HOST TIMEOUT", &CommandLoop::Check},
      {"get", 0, "get", &CommandLoop::Get},
      {"wait", 1, "wait MILLISECONDS", &CommandLoop::Wait},
      {"freeport", 0, "freeport", &CommandLoop::FreePortCommand},
      {"drain", 2, "drain N MILLISECONDS", &CommandLoop::Drain},
      {"exit", 0, "exit", nullptr},
      {"quit", 0, "quit", nullptr}};
  return commands;
}

// Written out separately from Commands, for the unknown-command message.
const char* CommandLoop::CommandList() {
  return "log level create destroy temp delete send sendnw senddel senddelnw check get wait freeport drain "
         "exit quit";
}

const CommandLoop::Command* CommandLoop::Find(const std::string& name) {
  for (const Command& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

CommandLoop::CommandLoop(const TransportLibrary& lib, bool labels) : lib_(lib), labels_(labels) {}

int CommandLoop::Run(std::istream& in) {
  // An unknown name gives -1, so ParseCommandLine keeps the rest of the line as one argument; Find
  // then reports the name as unknown.
  const auto count = [](const std::string& name) {
    const Command* command = Find(name);
    return command ? command->arguments : -1;
  };
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const CommandLine c = ParseCommandLine(line, count);
    const Command* command = Find(c.name);
    if (!command) {
      Fail("unknown command \"" + c.name + "\" (" + CommandList() + ")");
    } else if (c.args.size() != static_cast<std::size_t>(command->arguments)) {
      Fail(c.name + ": expected \"" + command->syntax + "\"");
    } else if (c.name == "quit") {
      break;
    } else if (c.name == "exit") {
      std::cout.flush();
      // exit ends the process at once with the failure status, while quit returns from Run to its
      // caller.
      std::exit(failed_ ? 1 : 0);
    } else {
      (this->*command->run)(c);
    }
    // Each command's output is flushed before the next line is read, so a process driving this
    // over a pipe sees every answer in turn.
    std::cout.flush();
  }
  return failed_ ? 1 : 0;
}

void CommandLoop::Answer(const char* label, const std::string& value) {
  // Labelled mode prints "message id: 5"; plain mode prints just "5".
  if (labels_) std::cout << label << ": ";
  std::cout << value << "\n";
}

void CommandLoop::PrintRecord(const std::string& record) {
  if (record.empty()) {
    std::cout << (labels_ ? "no record\n" : "NONE\n");
  } else if (labels_) {
    std::cout << "record (" << record.size() << " bytes):\n" << record << "\n";
  } else {
    // The byte count comes first so that a reader can take exactly that many bytes, even when the
    // record holds newlines.
    std::cout << "REC " << record.size() << "\n" << record << "\n";
  }
}

void CommandLoop::Fail(const std::string& why, bool answered) {
  failed_ = true;
  // answered is true when the handler has already printed its answer line, so no ERROR line is
  // added. stderr gets the reason in every case.
  if (!answered) std::cout << "ERROR " << why << "\n";
  std::cout.flush();
  std::cerr << "tr_peer: " << why << "\n";
}

std::string CommandLoop::LogHint() const {
  return logPath_.empty() ? "no log is open; \"log PATH\" records why" : "see the log " + logPath_;
}

void CommandLoop::CheckFiles(const std::string& record) {
  std::string peer;
  std::vector<std::string> files;
  // Records that RecordFiles cannot split are skipped. Each empty name in the file list is an
  // attachment that could not be written, and each one is reported on its own.
  if (!RecordFiles(record, peer, files)) return;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].empty()) continue;
    Fail("a message from " + PeerAddressText(peer) + " came without file " + std::to_string(i + 1) + " of " +
             std::to_string(files.size()) + ": it could not be written (" + LogHint() + ")",
         true);
  }
}

bool CommandLoop::Number(const CommandLine& c, std::size_t i, const char* what, long long min, long long max,
                         long long& out, const char* range) {
  std::int64_t value = 0;
  // On failure the ERROR names the field. A given range text replaces the from-to bounds, as in
  // Level, whose wide bounds let the library judge the value itself.
  if (fnk::platform::ParseSigned(c.args[i], min, max, value)) {
    out = value;
    return true;
  }
  Fail(c.name + ": " + what + " must be a number " +
       (range ? std::string(range) : "from " + std::to_string(min) + " to " + std::to_string(max)) + ", got \"" +
       c.args[i] + "\"");
  return false;
}

void CommandLoop::Log(const CommandLine& c) {
  const std::string& path = c.args[0];
  const int result = lib_.SetLogPath(path.c_str());
  Answer("TRSetLogPath", std::to_string(result));
  // Cleared first, so a failed or unconfirmed log leaves LogHint saying that no log is open.
  logPath_.clear();
  if (result != 0) {
    std::string why = "log: TRSetLogPath answered " + std::to_string(result) + ": the folder of \"" + path +
                      "\" can be neither found nor created";
    if (path.find('/') == std::string::npos) why += " (a bare file name is refused: give a path such as ./" + path + ")";
    Fail(why, true);
  } else if (path != " ") {
    if (Appendable(LocalPath(path))) {
      logPath_ = path;
    } else {
      Fail("log: TRSetLogPath answered 0, but the log \"" + path + "\" could not be opened", true);
    }
  }
}

void CommandLoop::Level(const CommandLine& c) {
  long long level = 0;
  // Every unsigned 32-bit value passes, so a level such as 7 reaches TRSetLogLevel and gets its
  // non-zero answer.
  if (!Number(c, 0, "N", 0, 4294967295LL, level, "(0 to 3)")) return;
  const int result = lib_.SetLogLevel(static_cast<unsigned>(level));
  Answer("TRSetLogLevel", std::to_string(result));
  if (result != 0) Fail("level: TRSetLogLevel answered " + std::to_string(result) + ": the level must be 0 to 3", true);
}

void CommandLoop::Create(const CommandLine& c) {
  long long port = 0;
  long long level = 0;
  if (!Number(c, 0, "PORT", 0, 65535, port) || !Number(c, 1, "LEVEL", -1, 9, level)) return;
  // The library's answer is not read, so created_ only records that create was called.
  lib_.Create(0, static_cast<int>(port), static_cast<int>(level));
  created_ = true;
  Answer("TRCreateServerTransport", "ok");
}

void CommandLoop::Destroy(const CommandLine&) {
  const int result = lib_.Destroy();
  created_ = false;
  logPath_.clear();  // the library closes its log
  Answer("TRDestroyTransport", std::to_string(result));
}

void CommandLoop::Temp(const CommandLine& c) {
  const std::string& dir = c.args[0];
  lib_.SetTempPath(dir.c_str());
  // Success is judged by this directory test on the converted path, not by any answer from
  // TRSetTempPath.
  if (IsDirectory(LocalPath(dir))) {
    Answer("TRSetTempPath", "ok");
  } else {
    Fail("temp: TRSetTempPath refused \"" + dir + "\": not a directory");
  }
}

void CommandLoop::Delete(const CommandLine& c) {
  lib_.DeleteFiles(c.args[0].c_str());
  Answer("TRDeleteFiles", "ok");
}

void CommandLoop::SendAny(const CommandLine& c) {
  long long port = 0;
  if (!Number(c, 0, "PORT", 0, 65535, port)) return;
  const auto send = c.name == "send"      ? lib_.Send
                    : c.name == "sendnw"  ? lib_.SendNoWait
                    : c.name == "senddel" ? lib_.SendDel
                                          : lib_.SendDelNoWait;
  // The port is passed as the original text; Number above only checks it. The host text is never
  // checked.
  const int id = send(c.args[0].c_str(), c.args[1].c_str(), c.args[2].c_str());
  Answer("message id", std::to_string(id));
  if (id == InvalidMessageId) {
    // The hint depends on created_: with a transport in place, the failure is blamed on the text's
    // format.
    Fail(c.name + ": the send answered " + std::to_string(id) + ": " +
             (created_ ? "the text cannot be parsed (\"path|path|;body\" or \";body\")"
                       : "no transport (create one first)"),
         true);
  }
}

void CommandLoop::Check(const CommandLine& c) {
  long long port = 0;
  long long timeout = 0;
  if (!Number(c, 0, "PORT", 0, 65535, port) || !Number(c, 2, "TIMEOUT", 0, 2147483647, timeout)) return;
  const auto start = std::chrono::steady_clock::now();
  // The time spent is measured around the call and printed with the result, in milliseconds.
  const int result = lib_.Check(c.args[0].c_str(), c.args[1].c_str(), static_cast<int>(timeout));
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (labels_) {
    std::cout << "TRCheckPortQuery: " << result << (result == 0 ? " (a transport answered)" : " (no answer)")
              << " in " << spent << " ms\n";
  } else {
    std::cout << result << " " << spent << "\n";
  }
  // The answer is still printed first, then the run is marked failed, because a reply can only
  // reach a transport of our own.
  if (!created_) Fail("check: no transport (create one first): the answer comes to the asker's own transport", true);
}

void CommandLoop::Get(const CommandLine&) {
  const std::string record = lib_.Get();
  // Get answers with a single blank when nothing is queued; this is printed as no record.
  PrintRecord(record == " " ? std::string() : record);
  if (record != " ") CheckFiles(record);
}

void CommandLoop::Wait(const CommandLine& c) {
  long long milliseconds = 0;
  if (!Number(c, 0, "MILLISECONDS", 0, 2147483647, milliseconds)) return;
  const std::string record = lib_.WaitRecord(static_cast<int>(milliseconds));
  PrintRecord(record);
  if (!record.empty()) CheckFiles(record);
}

void CommandLoop::FreePortCommand(const CommandLine&) { Answer("free port", std::to_string(FreePort())); }

// Takes up to N records; reports each by the first 8 bytes of its body.
void CommandLoop::Drain(const CommandLine& c) {
  long long count = 0;
  long long milliseconds = 0;
  if (!Number(c, 0, "N", 0, 2147483647, count) || !Number(c, 1, "MILLISECONDS", 0, 2147483647, milliseconds)) {
    return;
  }
  constexpr std::size_t BodyOffset = 102;  // the fixed fields of a record
  std::string starts;
  long long got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // Polls every 2 ms until N records or the deadline. N of 0 answers "GOT 0" at once. Three wanted
  // with two arrivals gives "GOT 2" followed by two comma-prefixed body starts.
  while (got < count && std::chrono::steady_clock::now() < deadline) {
    const std::string record = lib_.Get();
    if (record == " ") {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ++got;
    // A record no longer than the fixed fields adds an empty start after its comma.
    starts += "," + (record.size() > BodyOffset ? record.substr(BodyOffset, 8) : std::string());
    CheckFiles(record);
  }
  Answer("drained", "GOT " + std::to_string(got) + starts);
}

}  // namespace tr_peer
