#pragma once
// Small helpers shared by the transport benchmark programs.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

inline double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Peak resident memory of this process in KiB.
inline long PeakKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

// Processor seconds (user + system) of this process so far.
inline double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec * 1e-6;
}

// The 100-byte body of small message i.
inline std::string SmallBody(int i) {
  std::string body = "message " + std::to_string(i) + " ";
  while (body.size() < 100) body += static_cast<char>('a' + body.size() % 26);
  return body;
}

// With TR_BENCH_VERBOSE set: the send loop's time and its thread's CPU time.
inline void ReportSendLoop(double start) {
  if (std::getenv("TR_BENCH_VERBOSE") == nullptr) return;
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  std::fprintf(stderr, "send loop %.3f s, thread user %.3f sys %.3f\n", Now() - start,
               usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6,
               usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6);
}

}  // namespace bench
