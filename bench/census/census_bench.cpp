// The census and FNKRI.exe beside plain tools, as PID 1 of a PID namespace
// with 2,000 stand-in processes (bench/census/run.sh starts it):
//   1. CheckProcesses, a plain loop over every /proc/<pid>/comm, pgrep -c;
//   2. restart latency from the old server's exit (reaped here) to the new
//      server's first record: FNKRI.exe /restart beside a pgrep shell loop;
//   3. CPU of a waiting FNKRI.exe over 10 s with 2,000 and 500 processes
//      (it follows the server it found; a full census costs what row 1 says).
// Each target is printed with its figure to three decimals and "met" or "NOT met".
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fnk/common/census.hpp"

// Passed to posix_spawn, so every child inherits this process's environment, including the
// variables that main sets.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Counts the server plus kProcesses - 1 workers spawned by main.
constexpr int kProcesses = 2000;
constexpr int kRestarts = 200;

// argv[0] must be a path, since posix_spawn does no PATH search. `args` is taken by value so its
// data() pointers stay writable and alive through the call. `quiet` sends the child's standard
// output to /dev/null, and -1 means the spawn failed.
pid_t Spawn(std::vector<std::string> args, const char* cwd = nullptr, bool quiet = false) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions, cwd);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  // Retries waitpid when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Collects orphans (started servers' middle processes end on their own).
void ReapAny() {
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// Wall-clock nanoseconds; Restarts subtracts this value from the time= value of a record.
long long NowNs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

template <typename F>
double MedianMs(int rounds, F body) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // Sorts the samples and takes index size/2: index 100 of 200 rounds, or index 10 of 20.
  return ms[ms.size() / 2];
}

// The plain loop: every numbered /proc entry's comm, read and dropped.
int CommLoop() {
  DIR* dir = opendir("/proc");
  int seen = 0;
  char path[300], buf[64];
  while (const dirent* e = readdir(dir)) {
    // Only names starting with a digit are process entries. A process that ends between readdir
    // and open is skipped, and only a read that returns bytes is counted.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/comm", e->d_name);
    const int fd = open(path, O_RDONLY);
    if (fd < 0) continue;
    if (read(fd, buf, sizeof buf) > 0) ++seen;
    close(fd);
  }
  closedir(dir);
  return seen;
}

std::string Copy(const std::string& folder, const char* source, const std::string& name) {
  const std::string target = folder + "/" + name;
  // Overwrites any earlier copy, and mode 0755 makes the copy executable.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  chmod(target.c_str(), 0755);
  return target;
}

// The first start record in the folder: (pid, time), removed once read.
bool TakeRecord(const std::string& folder, pid_t& pid, long long& time) {
  // Takes the first ".rec" file in directory order, parses its "time=" and "pid=" values and
  // deletes it, so each record is taken exactly once.
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".rec") continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    time = std::atoll(data.c_str() + data.find("time=") + 5);
    pid = std::atoi(data.c_str() + data.find("pid=") + 4);
    fs::remove(e.path());
    return true;
  }
  return false;
}

struct Latency {
  double median, p99, max;
};

// Restarts the running server `server` kRestarts times with `starter`.
template <typename Starter>
Latency Restarts(pid_t& server, const std::string& records, Starter starter) {
  std::vector<double> ms;
  for (int i = 0; i < kRestarts; ++i) {
    // Each round starts a waiter, kills and reaps the server, stamps the exit time and polls the
    // records folder every 200 µs. The new server's record supplies both its start time and the
    // pid to kill in the next round.
    const pid_t waiter = starter();
    // A different point of the waiter's poll cycle each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + (i * 37) % 200));
    kill(server, SIGKILL);
    Reap(server);
    const long long exited = NowNs();
    pid_t next = 0;
    long long started = 0;
    while (!TakeRecord(records, next, started)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ms.push_back(static_cast<double>(started - exited) / 1e6);
    Reap(waiter);
    ReapAny();
    server = next;
  }
  std::sort(ms.begin(), ms.end());
  // With 200 samples: median ms[100], p99 ms[198] and max ms[199].
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
}

// Per cent of one processor that a waiting FNKRI.exe uses over 10 s.
double WaitingCpu(const std::string& fnkri) {
  // /proc/<pid>/stat is read after 10 s, before the kill, while the process still exists.
  const pid_t pid = Spawn({fnkri, "/restart"});
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  kill(pid, SIGKILL);
  Reap(pid);
  unsigned long utime = 0, stime = 0;
  // Parsing starts after the last ")" so that a command name containing blanks or parentheses
  // cannot shift fields. It skips the state and ten numeric fields, then reads utime and stime,
  // fields 14 and 15.
  std::sscanf(line.c_str() + line.rfind(')') + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
              &stime);
  // Clock ticks divided by ticks per second give seconds of CPU over 10 s. For example, 10 ticks
  // at 100 per second is 0.1 s, which is 1 %.
  return 100.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK)) / 10.0;
}

}  // namespace

int main() {
  // Only PID 1 of a namespace collects every orphan and sees only the processes this program
  // starts.
  if (getpid() != 1) {
    std::fprintf(stderr, "census_bench runs as PID 1 of its own namespace: use bench/census/run.sh\n");
    return 2;
  }
  // Line-buffered so that each row appears as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char pattern[] = "/tmp/fnk-census-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string app = root + "/app", other = root + "/other", records = root + "/records";
  for (const std::string& d : {app, other, records}) fs::create_directory(d);
  // The sources come from the FNK_FNKRI, FNK_STANDIN and FNK_SLEEPER macros. FNKRI.exe and the
  // server share `app`, while the workers run from `other`.
  const std::string fnkri = Copy(app, FNK_FNKRI, "FNKRI.exe");
  const std::string server_program = Copy(app, FNK_STANDIN, "fnkserver.exe");
  const std::string worker = Copy(other, FNK_SLEEPER, "worker");
  // Set before any spawn so that every child inherits them through environ.
  setenv("FNK_STANDIN_RECORDS", records.c_str(), 1);
  setenv("FNK_STANDIN_ACTION", "sleep", 1);

  std::vector<pid_t> workers;
  // 1,999 workers plus the server make kProcesses besides this process.
  for (int i = 0; i < kProcesses - 1; ++i) workers.push_back(Spawn({worker}));
  pid_t server = Spawn({server_program, "/start"}, app.c_str());
  // The server's first record is taken and dropped, so the records folder is empty when Restarts
  // starts.
  pid_t first = 0;
  long long ignored = 0;
  while (!TakeRecord(records, first, ignored)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  utsname host{};
  uname(&host);
  const std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("Census benchmark: %ld processors, %s, %s, %d processes in the namespace\n\n",
              sysconf(_SC_NPROCESSORS_ONLN), host.release, date, CommLoop());

  const double census = MedianMs(200, [] { fnk::common::CheckProcesses(0); });
  const double loop = MedianMs(200, [] { CommLoop(); });
  // Fewer rounds for pgrep, since each round starts a process.
  const double pgrep = MedianMs(20, [] { Reap(Spawn({"/usr/bin/pgrep", "-c", "fnkserver"}, nullptr, true)); });
  std::printf("%-44s %10s\n", "census of all processes (median of runs)", "ms");
  std::printf("%-44s %10.3f\n", "CheckProcesses(0)", census);
  std::printf("%-44s %10.3f\n", "plain loop over /proc/<pid>/comm", loop);
  std::printf("%-44s %10.3f\n\n", "pgrep -c fnkserver (process start included)", pgrep);

  const Latency fnkri_latency =
      Restarts(server, records, [&] { return Spawn({fnkri, "/restart"}); });
  const std::string loop_script =
      "while pgrep -x fnkserver.exe >/dev/null; do sleep 0.2; done; ./fnkserver.exe /start &";
  // The shell loop checks every 0.2 s and starts the server in the background from `app`. It
  // continues with the server that the FNKRI.exe rounds left running.
  const Latency shell_latency =
      Restarts(server, records, [&] { return Spawn({"/bin/sh", "-c", loop_script}, app.c_str()); });
  std::printf("%-44s %8s %8s %8s\n", "restart latency over 200 restarts (ms)", "median", "p99", "max");
  std::printf("%-44s %8.1f %8.1f %8.1f\n", "FNKRI.exe /restart", fnkri_latency.median, fnkri_latency.p99,
              fnkri_latency.max);
  std::printf("%-44s %8.1f %8.1f %8.1f\n\n", "sh: while pgrep -x ...; do sleep 0.2; done", shell_latency.median,
              shell_latency.p99, shell_latency.max);

  const double cpu2000 = WaitingCpu(fnkri);
  // Killing 1,500 workers leaves 499 workers plus the server, the 500 processes of the second
  // measurement.
  for (std::size_t i = 0; i < 1500; ++i) {
    kill(workers[i], SIGKILL);
    Reap(workers[i]);
  }
  const double cpu500 = WaitingCpu(fnkri);
  std::printf("%-44s %10s\n", "FNKRI.exe waiting 10 s beside the server", "% of CPU");
  std::printf("%-44s %10.3f\n", "with 2,000 processes", cpu2000);
  std::printf("%-44s %10.3f\n\n", "with 500 processes", cpu500);

  // The census time divided by the plain loop's time, both medians of 200 runs.
  const double ratio = census / loop;
  std::printf("Targets:\n");
  std::printf("  CheckProcesses / comm loop <= 1.2: %s (%.3f)\n", ratio <= 1.2 ? "met" : "NOT met", ratio);
  std::printf("  restart latency maximum <= 250 ms: %s (%.3f ms)\n", fnkri_latency.max <= 250 ? "met" : "NOT met",
              fnkri_latency.max);
  std::printf("  waiting CPU at 500 processes <= 1%%: %s (%.3f%%)\n", cpu500 <= 1.0 ? "met" : "NOT met", cpu500);

  fs::remove_all(root);
  return 0;
}
