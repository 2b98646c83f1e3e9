// A host program that loads libTransport.so at run time.
//
//   tr_peer [--lib PATH]           commands on stdin, one answer line each
//   tr_peer [--lib PATH] demo      two transports in two processes exchange
//                                  messages with files and a CheckPort
//
// Commands (fields separated by TAB; "\n", "\t" and "\\" are unescaped):
//   log PATH | level N | create PORT LEVEL | destroy | temp DIR | delete LIST
//   send|sendnw|senddel|senddelnw PORT HOST TEXT   -> the message id
//   check PORT HOST TIMEOUT                         -> "RESULT MILLISECONDS"
//   get | wait MILLISECONDS   -> "REC LENGTH" and the record on the next line, or "NONE"
//   freeport                  -> a port that was free a moment ago
//   drain N MILLISECONDS      -> "GOT k" and, per record, "," and the first 8
//                                bytes of its body
//   exit                      -> std::exit(0) with the transport still running
//   quit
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
  return path.substr(0, path.rfind('/') + 1) + "libTransport.so";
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

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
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

void PrintRecord(const std::string& record) {
  if (record.empty()) {
    std::cout << "NONE\n";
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
      std::cout << lib.SetLogPath(arg(1).c_str()) << "\n";
    } else if (c == "level") {
      std::cout << lib.SetLogLevel(static_cast<unsigned>(std::strtoul(arg(1).c_str(), nullptr, 10)))
                << "\n";
    } else if (c == "create") {
      lib.Create(0, number(1), number(2));
      std::cout << "ok\n";
    } else if (c == "destroy") {
      std::cout << lib.Destroy() << "\n";
    } else if (c == "temp") {
      lib.SetTempPath(arg(1).c_str());
      std::cout << "ok\n";
    } else if (c == "delete") {
      lib.DeleteFiles(arg(1).c_str());
      std::cout << "ok\n";
    } else if (c == "send" || c == "sendnw" || c == "senddel" || c == "senddelnw") {
      auto send = c == "send" ? lib.Send
                : c == "sendnw" ? lib.SendNoWait
                : c == "senddel" ? lib.SendDel : lib.SendDelNoWait;
      std::cout << send(arg(1).c_str(), arg(2).c_str(), arg(3).c_str()) << "\n";
    } else if (c == "check") {
      auto start = std::chrono::steady_clock::now();
      int result = lib.Check(arg(1).c_str(), arg(2).c_str(), number(3));
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      std::cout << result << " " << spent.count() << "\n";
    } else if (c == "get") {
      std::string record = lib.Get();
      PrintRecord(record == " " ? std::string() : record);
    } else if (c == "wait") {
      PrintRecord(WaitRecord(lib, number(1)));
    } else if (c == "freeport") {
      std::cout << FreePort() << "\n";
    } else if (c == "drain") {
      std::cout << Drain(lib, number(1), number(2)) << "\n";
    } else if (c == "exit") {
      std::cout.flush();
      std::exit(0);
    } else {
      std::cout << "ERROR unknown command\n";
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

// Peer B: answers each message with the number of files it got, until "quit".
int DemoPeer(const std::string& library, int portB, int portA, const std::string& dir) {
  setenv("TMPDIR", dir.c_str(), 1);
  Library lib = Load(library);
  lib.SetLogPath((dir + "/transport.log").c_str());
  lib.Create(0, portB, 1);
  const std::string a = std::to_string(portA);
  for (int i = 0; i < 20; ++i) {
    std::string record = WaitRecord(lib, 20000);
    if (record.empty()) break;
    std::cout << "[B] received: " << record << "\n";
    std::cout.flush();
    if (record.find(";quit") != std::string::npos) break;
    std::string reply = ";B got message " + std::to_string(i + 1);
    lib.SendNoWait(a.c_str(), "127.0.0.1", reply.c_str());
  }
  lib.Destroy();
  return 0;
}

int Demo(const std::string& library) {
  const int portA = FreePort();
  const int portB = FreePort();
  const std::string dirA = MakeDir("A");
  const std::string dirB = MakeDir("B");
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
  std::cout << "[A] TRCheckPortQuery(" << b << ", 127.0.0.1) = " << answer << "\n";

  const std::string files = dirA + "/files";
  mkdir(files.c_str(), 0700);
  WriteFile(files + "/report.txt", "quarterly report\n");
  WriteFile(files + "/TABLE.DBF", std::string(1000, 'd'));
  WriteFile(files + "/TABLE.FPT", std::string(500, 'f'));
  WriteFile(files + "/\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\n");
  WriteFile(files + "/tmp.bin", "to be deleted after sending");

  std::cout << "[A] TRSendMessage id " << lib.Send(b.c_str(), "127.0.0.1",
      (files + "/report.txt|" + files + "/TABLE.DBF|" + files + "/TABLE.FPT|;hello with files").c_str())
            << "\n";
  std::cout << "[A] TRSendMessageNoWait id "
            << lib.SendNoWait(b.c_str(), "127.0.0.1",
                              (files + "/\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt|;cyrillic name").c_str())
            << "\n";
  std::cout << "[A] TRSendMessageDel id "
            << lib.SendDel(b.c_str(), "127.0.0.1", (files + "/tmp.bin|;sender's copy is deleted").c_str())
            << "\n";
  std::cout << "[A] TRSendMessageDelNoWait id "
            << lib.SendDelNoWait(b.c_str(), "127.0.0.1", ";no files") << "\n";
  std::cout.flush();
  for (int i = 0; i < 4; ++i) {
    std::string record = WaitRecord(lib, 20000);
    if (record.empty()) break;
    std::cout << "[A] received: " << record << "\n";
    std::cout.flush();
  }
  struct stat st;
  std::cout << "[A] tmp.bin still on the sender: " << (stat((files + "/tmp.bin").c_str(), &st) == 0 ? "yes" : "no")
            << "\n";
  lib.Send(b.c_str(), "127.0.0.1", ";quit");
  int status = 0;
  waitpid(child, &status, 0);
  lib.Destroy();
  for (const auto& [name, dir] : {std::pair<const char*, std::string>{"A", dirA}, {"B", dirB}}) {
    std::cout << "== log of " << name << "\n";
    std::ifstream log(dir + "/transport.log", std::ios::binary);
    std::string line;
    while (std::getline(log, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::cout << line << "\n";
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = DefaultLibrary();
  std::string mode;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lib" && i + 1 < argc) {
      library = argv[++i];
    } else {
      mode = a;
    }
  }
  if (mode == "demo") return Demo(library);
  return Commands(Load(library));
}
