// The download export against curl -o: both fetch the same URL into the
// same folder, alternating, five rounds each; prints the median rates, their
// ratio and the peak resident sizes (curl's whole process; the host's rise
// above its size before InitDownload).
//
//   download_bench URL FOLDER   (TMPDIR is set to FOLDER)
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fnktools.h"

// Passed to posix_spawn so curl inherits this process's environment, including the TMPDIR that
// main sets.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Round {
  double seconds = 0;
  long peak_kib = 0;
};

// Returns the number after the first /proc/self/status line that starts with field; atol skips the
// tab and spaces and stops at " kB", so "VmRSS:    51200 kB" gives 51200. Returns 0 when no line
// matches.
long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return 0;
}

// Returns -1 when stat fails.
long FileSize(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Times curl from spawn to reap, so process start and exit are included; -f makes HTTP errors fail
// and -s silences progress output.
Round Curl(const std::string& url, const std::string& out) {
  std::vector<std::string> args{"/usr/bin/curl", "-s", "-f", "-o", out, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Round round;
  auto start = Clock::now();
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] is the full path; on failure the round stays at
  // zero.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return round;
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and fills its rusage; on Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &usage);
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.peak_kib = usage.ru_maxrss;
  return round;
}

Round Export(const std::string& url) {
  Round round;
  // Without the reset, VmHWM would still hold the peak of an earlier round.
  std::ofstream("/proc/self/clear_refs") << "5";  // reset the peak resident size
  // Right after the reset the peak equals the current size, so VmHWM minus this value is the rise
  // caused by the download.
  long before = StatusKib("VmRSS:");
  auto start = Clock::now();
  if (std::string(InitDownload(url.c_str())) != "0") return round;
  std::string answer;
  // Polls every millisecond; "1;" and an empty answer both mean still running, so the measured
  // time can exceed the real one by up to about one poll.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    answer = GetDownloadResult();
  } while (answer == "1;" || answer.empty());
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.peak_kib = StatusKib("VmHWM:") - before;
  // The time is kept even when the answer does not start with "0;".
  if (answer.rfind("0;", 0) != 0) std::fprintf(stderr, "download failed: %s\n", answer.c_str());
  return round;
}

// Sorts a copy and takes index size/2: the middle of 5 values, or the upper of the two middles for
// an even count.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FOLDER\n", argv[0]);
    return 2;
  }
  std::string url = argv[1], folder = argv[2];
  setenv("TMPDIR", folder.c_str(), 1);
  std::vector<double> curl_rates, export_rates;
  long curl_peak = 0, export_peak = 0;
  double megabytes = 0;
  for (int i = 0; i < 5; ++i) {
    Round c = Curl(url, folder + "/curl.out");
    // Decimal megabytes from curl's file: 250000000 bytes gives 250.0.
    megabytes = static_cast<double>(FileSize(folder + "/curl.out")) / 1e6;
    Round e = Export(url);
    // The export's file is expected as FOLDER/fnk_nv.txt; any size mismatch ends the run with
    // status 1.
    if (FileSize(folder + "/fnk_nv.txt") != FileSize(folder + "/curl.out")) {
      std::fprintf(stderr, "sizes differ\n");
      return 1;
    }
    curl_rates.push_back(megabytes / c.seconds);
    export_rates.push_back(megabytes / e.seconds);
    // Peaks are the maximum over all rounds, not a median.
    curl_peak = std::max(curl_peak, c.peak_kib);
    export_peak = std::max(export_peak, e.peak_kib);
  }
  double curl_rate = Median(curl_rates), export_rate = Median(export_rates);
  std::printf("size %.1f MB, median of 5\n", megabytes);
  std::printf("curl -o        %8.1f MB/s  peak resident %6.1f MiB (whole process)\n", curl_rate, curl_peak / 1024.0);
  std::printf("InitDownload   %8.1f MB/s  peak resident %6.1f MiB above the size before InitDownload\n",
              export_rate, export_peak / 1024.0);
  std::printf("ratio %.3f (target >= 0.9): %s\n", export_rate / curl_rate,
              export_rate / curl_rate >= 0.9 ? "met" : "NOT met");
  // 32 * 1024 KiB is the 32 MiB target.
  std::printf("host peak rise %.1f MiB (target <= 32 MiB): %s\n", export_peak / 1024.0,
              export_peak <= 32 * 1024 ? "met" : "NOT met");
  return 0;
}
