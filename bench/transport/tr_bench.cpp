// Transport between processes that load libTransport.so.
//   tr_bench LIB small COUNT LEVEL        -> "msgs_per_s sender_kb receiver_kb sender_cpu receiver_cpu"
//   tr_bench LIB file PATH LEVEL [SENDERS] -> "mb_per_s sender_kb receiver_kb sender_cpu receiver_cpu"
// With SENDERS, that many processes send the file at once to one receiver;
// the rate counts all their bytes, sender_kb is the largest sender's peak.
// sender_cpu and receiver_cpu are the processor seconds (user + system) of
// the sending processes together and of the receiving one.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
  double cpu;
};

// What a further sender reports.
struct SenderReport {
  long peakKb;
  double cpu;
};

// The receiver: fetches `count` records, reports when the last one came.
Report Receive(const Library& lib, int count) {
  Report report{0, 0, 0, 0};
  int got = 0;
  double deadline = bench::Now() + 300;
  // Nothing queued: a polling host sleeps a little instead of spinning on a
  // core that the sender may share, a little longer each time, up to 2 ms.
  int pause = 50;
  while (got < count && bench::Now() < deadline) {
    const char* record = lib.Get();
    if (record[0] == ' ' && record[1] == '\0') {
      std::this_thread::sleep_for(std::chrono::microseconds(pause));
      pause = std::min(2 * pause, 2000);
      continue;
    }
    pause = 50;
    ++got;
    if (got == count) report.end = bench::Now();
    // The received file is the last path of the record.
    std::string text = record;
    std::size_t bar = text.rfind('|');
    if (bar != std::string::npos) {
      std::string path = text.substr(text.rfind(';') + 1, bar - text.rfind(';') - 1);
      struct stat st;
      if (stat(path.c_str(), &st) == 0) report.bytes += st.st_size;
      unlink(path.c_str());
    }
  }
  report.peakKb = bench::PeakKb();
  return report;
}

// Waits until the other end of the pipe is closed.
void AwaitClose(int fd) {
  char byte;
  while (read(fd, &byte, 1) > 0) {
  }
}

// A sender besides the main process: sends the file once the start pipe
// closes, reports its peak once the done pipe closes.
void ExtraSender(const char* libPath, int port, int level, const char* file, int start, int done,
                 int peaks) {
  Library lib = Load(libPath);
  lib.Create(0, FreePort(), level);
  const std::string portText = std::to_string(port);
  while (lib.Check(portText.c_str(), "127.0.0.1", 100) != 0) {
  }
  AwaitClose(start);
  lib.Send(portText.c_str(), "127.0.0.1", (std::string(file) + "|;file").c_str());
  AwaitClose(done);
  lib.Destroy();
  const SenderReport report{bench::PeakKb(), bench::CpuSeconds()};
  if (write(peaks, &report, sizeof report) != sizeof report) std::_Exit(3);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: tr_bench LIB small COUNT LEVEL | LIB file PATH LEVEL [SENDERS]\n");
    return 2;
  }
  const std::string mode = argv[2];
  const int level = std::atoi(argv[4]);
  const int senders = argc == 6 ? std::atoi(argv[5]) : 1;
  const int count = mode == "small" ? std::atoi(argv[3]) : senders;
  const int port = FreePort();
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return 2;
  pid_t child = fork();
  if (child == 0) {
    close(pipeFd[0]);
    Library lib = Load(argv[1]);
    lib.Create(0, port, level);
    Report report = Receive(lib, count);
    lib.Destroy();
    report.cpu = bench::CpuSeconds();
    if (write(pipeFd[1], &report, sizeof report) != sizeof report) std::_Exit(3);
    std::_Exit(0);
  }
  close(pipeFd[1]);
  int start[2];
  int done[2];
  int peaks[2];
  if (pipe(start) != 0 || pipe(done) != 0 || pipe(peaks) != 0) return 2;
  // Each further sender sends a link of its own, so that the received files
  // have names of their own.
  std::vector<std::string> links;
  for (int i = 1; i < senders; ++i) {
    links.push_back(std::string(argv[3]) + "." + std::to_string(i));
    unlink(links.back().c_str());
    if (link(argv[3], links.back().c_str()) != 0) return 2;
    if (fork() == 0) {
      close(start[1]);
      close(done[1]);
      close(peaks[0]);
      ExtraSender(argv[1], port, level, links.back().c_str(), start[0], done[0], peaks[1]);
    }
  }
  close(start[0]);
  close(done[0]);
  close(peaks[1]);
  Library lib = Load(argv[1]);
  lib.Create(0, FreePort(), level);
  const std::string portText = std::to_string(port);
  while (lib.Check(portText.c_str(), "127.0.0.1", 100) != 0) {
  }
  double startTime = bench::Now();
  close(start[1]);
  if (mode == "small") {
    for (int i = 0; i < count; ++i) {
      lib.Send(portText.c_str(), "127.0.0.1", (";" + bench::SmallBody(i)).c_str());
    }
  } else {
    lib.Send(portText.c_str(), "127.0.0.1", (std::string(argv[3]) + "|;file").c_str());
  }
  bench::ReportSendLoop(startTime);
  Report report{};
  if (read(pipeFd[0], &report, sizeof report) != sizeof report || report.end == 0) {
    std::fprintf(stderr, "tr_bench: receiver failed\n");
    return 1;
  }
  long senderKb = bench::PeakKb();
  close(done[1]);
  double senderCpu = 0;
  for (SenderReport other{}; read(peaks[0], &other, sizeof other) == sizeof other;) {
    senderKb = std::max(senderKb, other.peakKb);
    senderCpu += other.cpu;
  }
  int status = 0;
  while (wait(&status) > 0) {
  }
  for (const std::string& path : links) unlink(path.c_str());
  lib.Destroy();
  senderCpu += bench::CpuSeconds();
  double seconds = report.end - startTime;
  if (mode == "small") {
    std::printf("%.0f %ld %ld %.3f %.3f\n", count / seconds, senderKb, report.peakKb, senderCpu, report.cpu);
  } else {
    struct stat st;
    stat(argv[3], &st);
    if (report.bytes != st.st_size * senders) {
      std::fprintf(stderr, "tr_bench: received %lld bytes of %lld\n", report.bytes,
                   static_cast<long long>(st.st_size) * senders);
      return 1;
    }
    std::printf("%.1f %ld %ld %.3f %.3f\n", report.bytes / seconds / 1e6, senderKb, report.peakKb, senderCpu,
                report.cpu);
  }
  return 0;
}
