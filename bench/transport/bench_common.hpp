#pragma once
// Small helpers shared by the transport benchmark programs.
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

// The 100-byte body of small message i.
inline std::string SmallBody(int i) {
  std::string body = "message " + std::to_string(i) + " ";
  while (body.size() < 100) body += static_cast<char>('a' + body.size() % 26);
  return body;
}

}  // namespace bench
