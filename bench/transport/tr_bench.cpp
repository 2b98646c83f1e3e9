// Transport between two processes that load libTransport.so.
//   tr_bench LIB small COUNT LEVEL      -> "msgs_per_s sender_kb receiver_kb"
//   tr_bench LIB file PATH LEVEL        -> "mb_per_s sender_kb receiver_kb"
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_common.hpp"

namespace {

struct Library {
  void (*Create)(int, int, int);
  int (*Destroy)();
  int (*Send)(const char*, const char*, const char*);
  const char* (*Get)();
  int (*Check)(const char*, const char*, int);
};

Library Load(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(2);
  }
  Library lib{};
  lib.Create = reinterpret_cast<void (*)(int, int, int)>(dlsym(h, "TRCreateServerTransport"));
  lib.Destroy = reinterpret_cast<int (*)()>(dlsym(h, "TRDestroyTransport"));
  lib.Send = reinterpret_cast<int (*)(const char*, const char*, const char*)>(dlsym(h, "TRSendMessage"));
  lib.Get = reinterpret_cast<const char* (*)()>(dlsym(h, "TRGetMessage"));
  lib.Check = reinterpret_cast<int (*)(const char*, const char*, int)>(dlsym(h, "TRCheckPortQuery"));
  return lib;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), n);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

struct Report {
  double end;
  long peakKb;
  long long bytes;
};

// The receiver: fetches `count` records, reports when the last one came.
Report Receive(const Library& lib, int count) {
  Report report{0, 0, 0};
  int got = 0;
  double deadline = bench::Now() + 300;
  while (got < count && bench::Now() < deadline) {
    const char* record = lib.Get();
    if (record[0] == ' ' && record[1] == '\0') {
      // Nothing queued: a polling host sleeps a little instead of spinning
      // on a core that the sender may share.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    ++got;
    if (got == count) {
      report.end = bench::Now();
      // The received file is the last path of the record.
      std::string text = record;
      std::size_t bar = text.rfind('|');
      if (bar != std::string::npos) {
        std::string path = text.substr(text.rfind(';') + 1, bar - text.rfind(';') - 1);
        struct stat st;
        if (stat(path.c_str(), &st) == 0) report.bytes = st.st_size;
        unlink(path.c_str());
      }
    }
  }
  report.peakKb = bench::PeakKb();
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tr_bench LIB small COUNT LEVEL | LIB file PATH LEVEL\n");
    return 2;
  }
  const std::string mode = argv[2];
  const int level = std::atoi(argv[4]);
  const int count = mode == "small" ? std::atoi(argv[3]) : 1;
  const int port = FreePort();
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return 2;
  pid_t child = fork();
  if (child == 0) {
    close(pipeFd[0]);
    Library lib = Load(argv[1]);
    lib.Create(0, port, level);
    Report report = Receive(lib, count);
    if (write(pipeFd[1], &report, sizeof report) != sizeof report) std::_Exit(3);
    lib.Destroy();
    std::_Exit(0);
  }
  close(pipeFd[1]);
  Library lib = Load(argv[1]);
  lib.Create(0, FreePort(), level);
  const std::string portText = std::to_string(port);
  while (lib.Check(portText.c_str(), "127.0.0.1", 100) != 0) {
  }
  double start = bench::Now();
  if (mode == "small") {
    for (int i = 0; i < count; ++i) {
      lib.Send(portText.c_str(), "127.0.0.1", (";" + bench::SmallBody(i)).c_str());
    }
  } else {
    lib.Send(portText.c_str(), "127.0.0.1", (std::string(argv[3]) + "|;file").c_str());
  }
  bench::ReportSendLoop(start);
  Report report{};
  if (read(pipeFd[0], &report, sizeof report) != sizeof report || report.end == 0) {
    std::fprintf(stderr, "tr_bench: receiver failed\n");
    return 1;
  }
  long senderKb = bench::PeakKb();
  int status = 0;
  waitpid(child, &status, 0);
  lib.Destroy();
  double seconds = report.end - start;
  if (mode == "small") {
    std::printf("%.0f %ld %ld\n", count / seconds, senderKb, report.peakKb);
  } else {
    struct stat st;
    stat(argv[3], &st);
    if (report.bytes != st.st_size) {
      std::fprintf(stderr, "tr_bench: received %lld bytes of %lld\n", report.bytes,
                   static_cast<long long>(st.st_size));
      return 1;
    }
    std::printf("%.1f %ld %ld\n", st.st_size / seconds / 1e6, senderKb, report.peakKb);
  }
  return 0;
}
