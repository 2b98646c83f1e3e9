// A host program that loads libTransport.so at run time.
//
//   tr_peer [--lib PATH] [--labels|--plain]   commands on stdin, one answer each
//   tr_peer [--lib PATH] demo                 two transports in two processes
//                                             exchange messages with files
//
// Commands: fields separated by one TAB or one blank, the last field taking
// the rest of the line; "\n", "\t" and "\\" are unescaped.
//   log PATH | level N | create PORT LEVEL | destroy | temp DIR | delete LIST
//   send|sendnw|senddel|senddelnw PORT HOST TEXT   -> the message id
//   check PORT HOST TIMEOUT                         -> "RESULT MILLISECONDS"
//   get | wait MILLISECONDS   -> "REC LENGTH" and the record on the next line, or "NONE"
//   freeport                  -> a port that was free a moment ago
//   drain N MILLISECONDS      -> "GOT k" and, per record, "," and the first 8
//                                bytes of its body
//   exit                      -> std::exit(0) with the transport still running
//   quit
// Answers are bare (for programs) unless stdout is a terminal or --labels is
// given; then each names what it is ("message id: 3"). --plain forces bare.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Library {
  void (*Create)(int, int, int);
  int (*Destroy)();
  int (*Send)(const char*, const char*, const char*);
  int (*SendNoWait)(const char*, const char*, const char*);
  int (*SendDel)(const char*, const char*, const char*);
  int (*SendDelNoWait)(const char*, const char*, const char*);
  const char* (*Get)();
  int (*Check)(const char*, const char*, int);
  void (*SetTempPath)(const char*);
  void (*DeleteFiles)(const char*);
  int (*SetLogPath)(const char*);
  int (*SetLogLevel)(unsigned);
};

template <typename F>
void Bind(void* handle, const char* name, F& target) {
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    std::fprintf(stderr, "tr_peer: %s missing: %s\n", name, dlerror());
    std::exit(2);
  }
  target = reinterpret_cast<F>(symbol);
}

Library Load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "tr_peer: %s\n", dlerror());
    std::exit(2);
  }
  Library lib{};
  Bind(handle, "TRCreateServerTransport", lib.Create);
  Bind(handle, "TRDestroyTransport", lib.Destroy);
  Bind(handle, "TRSendMessage", lib.Send);
  Bind(handle, "TRSendMessageNoWait", lib.SendNoWait);
  Bind(handle, "TRSendMessageDel", lib.SendDel);
  Bind(handle, "TRSendMessageDelNoWait", lib.SendDelNoWait);
  Bind(handle, "TRGetMessage", lib.Get);
  Bind(handle, "TRCheckPortQuery", lib.Check);
  Bind(handle, "TRSetTempPath", lib.SetTempPath);
  Bind(handle, "TRDeleteFiles", lib.DeleteFiles);
  Bind(handle, "TRSetLogPath", lib.SetLogPath);
  Bind(handle, "TRSetLogLevel", lib.SetLogLevel);
  return lib;
}

std::string DefaultLibrary() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libTransport.so";
  std::string path(self, static_cast<std::size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "libTransport.so";
  // Installed, the library is found through the program's RUNPATH.
  return access(path.c_str(), F_OK) == 0 ? path : "libTransport.so";
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The number of arguments of each command; -1 for an unknown one.
int ArgumentCount(const std::string& command) {
  static const std::pair<const char*, int> Counts[] = {
      {"log", 1},    {"level", 1},  {"create", 2},  {"destroy", 0}, {"temp", 1},
      {"delete", 1}, {"send", 3},   {"sendnw", 3},  {"senddel", 3}, {"senddelnw", 3},
      {"check", 3},  {"get", 0},    {"wait", 1},    {"freeport", 0}, {"drain", 2},
      {"exit", 0},   {"quit", 0}};
  for (const auto& [name, count] : Counts) {
    if (command == name) return count;
  }
  return -1;
}

// A line with a TAB is split at every TAB; otherwise at single blanks, the
// command's last argument taking the rest of the line.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  if (line.find('\t') == std::string::npos) {
    const std::size_t blank = line.find(' ');
    fields.push_back(line.substr(0, blank));
    const int count = ArgumentCount(fields[0]);
    std::size_t start = blank == std::string::npos ? line.size() : blank + 1;
    for (int i = 0; i < count && start <= line.size() && blank != std::string::npos; ++i) {
      const std::size_t end = i + 1 == count ? std::string::npos : line.find(' ', start);
      fields.push_back(Unescape(line.substr(start, end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return fields;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(Unescape(line.substr(start, tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Polls TRGetMessage until a record arrives or the time is up.
std::string WaitRecord(const Library& lib, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    std::string record = lib.Get();
    if (record != " ") return record;
    if (std::chrono::steady_clock::now() >= deadline) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool Labels = false;

// One answer line: "label: value" with labels, else the value alone.
void Answer(const char* label, const std::string& value) {
  if (Labels) std::cout << label << ": ";
  std::cout << value << "\n";
}

void PrintRecord(const std::string& record) {
  if (record.empty()) {
    std::cout << (Labels ? "no record\n" : "NONE\n");
  } else if (Labels) {
    std::cout << "record (" << record.size() << " bytes):\n" << record << "\n";
  } else {
    std::cout << "REC " << record.size() << "\n" << record << "\n";
  }
}

// Takes up to `count` records; reports each by the start of its body.
std::string Drain(const Library& lib, int count, int milliseconds) {
  constexpr std::size_t BodyOffset = 102;  // the fixed fields of a record
  std::string starts;
  int got = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (got < count && std::chrono::steady_clock::now() < deadline) {
    std::string record = lib.Get();
    if (record == " ") {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ++got;
    starts += "," + (record.size() > BodyOffset ? record.substr(BodyOffset, 8) : std::string());
  }
  return "GOT " + std::to_string(got) + starts;
}

int Commands(const Library& lib) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> f = Split(line);
    const std::string& c = f[0];
    auto arg = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    auto number = [&arg](std::size_t i) { return std::atoi(arg(i).c_str()); };
    if (c == "quit") break;
    if (c == "log") {
      Answer("TRSetLogPath", std::to_string(lib.SetLogPath(arg(1).c_str())));
    } else if (c == "level") {
      Answer("TRSetLogLevel", std::to_string(lib.SetLogLevel(
                                  static_cast<unsigned>(std::strtoul(arg(1).c_str(), nullptr, 10)))));
    } else if (c == "create") {
      lib.Create(0, number(1), number(2));
      Answer("TRCreateServerTransport", "ok");
    } else if (c == "destroy") {
      Answer("TRDestroyTransport", std::to_string(lib.Destroy()));
    } else if (c == "temp") {
      lib.SetTempPath(arg(1).c_str());
      Answer("TRSetTempPath", "ok");
    } else if (c == "delete") {
      lib.DeleteFiles(arg(1).c_str());
      Answer("TRDeleteFiles", "ok");
    } else if (c == "send" || c == "sendnw" || c == "senddel" || c == "senddelnw") {
      auto send = c == "send" ? lib.Send
                : c == "sendnw" ? lib.SendNoWait
                : c == "senddel" ? lib.SendDel : lib.SendDelNoWait;
      Answer("message id", std::to_string(send(arg(1).c_str(), arg(2).c_str(), arg(3).c_str())));
    } else if (c == "check") {
      auto start = std::chrono::steady_clock::now();
      int result = lib.Check(arg(1).c_str(), arg(2).c_str(), number(3));
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      if (Labels) {
        std::cout << "TRCheckPortQuery: " << result << (result == 0 ? " (a transport answered)" : " (no answer)")
                  << " in " << spent.count() << " ms\n";
      } else {
        std::cout << result << " " << spent.count() << "\n";
      }
    } else if (c == "get") {
      std::string record = lib.Get();
      PrintRecord(record == " " ? std::string() : record);
    } else if (c == "wait") {
      PrintRecord(WaitRecord(lib, number(1)));
    } else if (c == "freeport") {
      Answer("free port", std::to_string(FreePort()));
    } else if (c == "drain") {
      Answer("drained", Drain(lib, number(1), number(2)));
    } else if (c == "exit") {
      std::cout.flush();
      std::exit(0);
    } else {
      std::cout << "ERROR unknown command \"" << c
                << "\" (log level create destroy temp delete send sendnw senddel senddelnw check"
                   " get wait freeport drain exit quit)\n";
    }
    std::cout.flush();
  }
  return 0;
}

// --- demo -----------------------------------------------------------------

std::string MakeDir(const char* name) {
  std::string pattern = std::string("/tmp/tr_demo_") + name + "_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return buffer.data();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_size) + " bytes";
}

// A record with its fields named: peer, system code, time, file flag, body,
// and each received file with its size.
std::string DescribeRecord(const std::string& record) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t semi = record.find(';', start);
    if (semi == std::string::npos) return "    (not a record) " + record + "\n";
    fields.push_back(record.substr(start, semi - start));
    start = semi + 1;
  }
  auto trimmed = [](std::string text) { return text.substr(0, text.find_last_not_of(' ') + 1); };
  const bool hasFiles = trimmed(fields[3]) == "1";
  std::string body = record.substr(start);
  std::string files;
  if (hasFiles) {
    const std::size_t semi = body.rfind(';');
    files = body.substr(semi + 1);
    body.resize(semi);
  }
  const std::string& t = fields[2];
  std::string out = "    peer \"" + trimmed(fields[0]) + "\" | system code " + trimmed(fields[1]) +
                    " | time " + t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) +
                    " " + t.substr(8, 2) + ":" + t.substr(10, 2) + ":" + t.substr(12, 2) +
                    " | has files " + trimmed(fields[3]) + " | body \"" + body + "\"\n";
  for (std::size_t at = 0, bar; (bar = files.find('|', at)) != std::string::npos; at = bar + 1) {
    const std::string path = files.substr(at, bar - at);
    out += "      file " + path + " (" + FileSize(path) + ")\n";
  }
  return out;
}

// Peer B: answers each message, until "quit"; its account goes to `report`.
int DemoPeer(const std::string& library, int portB, int portA, const std::string& dir) {
  setenv("TMPDIR", dir.c_str(), 1);
  Library lib = Load(library);
  lib.SetLogPath((dir + "/transport.log").c_str());
  lib.Create(0, portB, 1);
  std::ofstream report(dir + "/report");
  const std::string a = std::to_string(portA);
  for (int i = 0; i < 20; ++i) {
    std::string record = WaitRecord(lib, 20000);
    if (record.empty()) break;
    if (i == 0) report << "[B] TRGetMessage's record, as the host gets it:\n    " << record << "\n";
    report << "[B] message " << i + 1 << ":\n" << DescribeRecord(record);
    if (record.find(";quit") != std::string::npos) break;
    std::string reply = ";B got message " + std::to_string(i + 1);
    lib.SendNoWait(a.c_str(), "127.0.0.1", reply.c_str());
  }
  report.close();
  lib.Destroy();
  return 0;
}

void PrintFile(const std::string& path, const char* indent) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << indent << line << "\n";
  }
}

int Demo(const std::string& library) {
  const int portA = FreePort();
  const int portB = FreePort();
  const std::string dirA = MakeDir("A");
  const std::string dirB = MakeDir("B");
  std::cout << "Two programs, A (port " << portA << ") and B (port " << portB
            << "), each load libTransport.so and create a transport on 127.0.0.1.\n";
  std::cout.flush();
  pid_t child = fork();
  if (child == 0) std::_Exit(DemoPeer(library, portB, portA, dirB));

  setenv("TMPDIR", dirA.c_str(), 1);
  Library lib = Load(library);
  lib.SetLogPath((dirA + "/transport.log").c_str());
  lib.Create(0, portA, 1);
  const std::string b = std::to_string(portB);

  // Wait until B listens.
  int answer = 1;
  for (int i = 0; i < 50 && answer != 0; ++i) answer = lib.Check(b.c_str(), "127.0.0.1", 200);
  std::cout << "[A] TRCheckPortQuery(" << b << ", 127.0.0.1) = " << answer
            << (answer == 0 ? " (B's transport answers)" : " (no answer)") << "\n";

  const std::string files = dirA + "/files/";
  const std::string cyrillic = "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt";
  mkdir(files.c_str(), 0700);
  WriteFile(files + "report.txt", "quarterly report\n");
  WriteFile(files + "TABLE.DBF", std::string(1000, 'd'));
  WriteFile(files + "TABLE.FPT", std::string(500, 'f'));
  WriteFile(files + cyrillic, "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\n");
  WriteFile(files + "tmp.bin", "to be deleted after sending");

  std::cout << "[A] sends four messages, one through each send function:\n";
  std::cout << "    TRSendMessage          id "
            << lib.Send(b.c_str(), "127.0.0.1",
                        (files + "report.txt|" + files + "TABLE.DBF|" + files +
                         "TABLE.FPT|;hello with files").c_str())
            << ": report.txt (17 bytes), TABLE.DBF (1000), TABLE.FPT (500)\n";
  std::cout << "    TRSendMessageNoWait    id "
            << lib.SendNoWait(b.c_str(), "127.0.0.1", (files + cyrillic + "|;cyrillic name").c_str())
            << ": " << cyrillic << " (13 bytes), connecting on an I/O thread\n";
  std::cout << "    TRSendMessageDel       id "
            << lib.SendDel(b.c_str(), "127.0.0.1", (files + "tmp.bin|;sender's copy is deleted").c_str())
            << ": tmp.bin (27 bytes), deleted on A once sent\n";
  std::cout << "    TRSendMessageDelNoWait id "
            << lib.SendDelNoWait(b.c_str(), "127.0.0.1", ";no files") << ": no files\n";
  std::cout << "    (an id says the message was built and handed on, not that it arrived;\n"
               "     the earlier ids went to the CheckPort queries)\n";
  std::cout.flush();
  for (int i = 0; i < 4; ++i) {
    std::string record = WaitRecord(lib, 20000);
    if (record.empty()) break;
    std::cout << "[A] reply " << i + 1 << ":\n" << DescribeRecord(record);
  }
  struct stat st;
  std::cout << "[A] tmp.bin still on A after TRSendMessageDel: "
            << (stat((files + "tmp.bin").c_str(), &st) == 0 ? "yes" : "no") << "\n";
  lib.Send(b.c_str(), "127.0.0.1", ";quit");
  int status = 0;
  waitpid(child, &status, 0);
  lib.Destroy();
  PrintFile(dirB + "/report", "");
  std::cout << "[B] received files go to its temporary folder (TR3.TMP); .DBF/.FPT pairs get one\n"
               "    fresh UUID stem per message; the host deletes them (TRDeleteFiles).\n";
  for (const auto& [name, dir] : {std::pair<const char*, std::string>{"A", dirA}, {"B", dirB}}) {
    std::cout << "== log of " << name << "\n";
    PrintFile(dir + "/transport.log", "   ");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::cout << "In the logs: \"Connection refused\" is A's first CheckPort before B listened;\n"
               "\"Error in reading header! ... End of file\", \"Connections r/w/p\" (registry size,\n"
               "pending writes, pending reads) and \"Session closed\" are the normal close of\n"
               "each connection when the other side destroys its transport.\n";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int Usage() {
  std::cerr << "usage: tr_peer [--lib PATH] [--labels|--plain]   commands on stdin\n"
               "       tr_peer [--lib PATH] demo                 two transports exchange messages\n"
               "commands (fields separated by a TAB or a blank):\n"
               "  log PATH | level N | create PORT LEVEL | destroy | temp DIR | delete LIST\n"
               "  send|sendnw|senddel|senddelnw PORT HOST TEXT | check PORT HOST TIMEOUT\n"
               "  get | wait MS | freeport | drain N MS | exit | quit\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = DefaultLibrary();
  std::string mode;
  Labels = isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lib" && i + 1 < argc) {
      library = argv[++i];
    } else if (a == "--labels" || a == "--plain") {
      Labels = a == "--labels";
    } else if (a == "demo" && mode.empty()) {
      mode = a;
    } else {
      return Usage();
    }
  }
  if (mode == "demo") return Demo(library);
  return Commands(Load(library));
}
