// A stand-in for the programs that the census looks for. With
// FNK_STANDIN_RECORDS set to a folder it leaves one record per start there,
// "<pid>.rec": NUL-separated "key=value" fields, then "arg=" per argument.
// FNK_STANDIN_ACTION: "sleep" (default) waits until killed, "exit" ends at
// once, "zombie" keeps an unreaped child of the same name, "name=<hex>"
// renames itself to those bytes before it waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Link(const char* path) {
  char buf[4096];
  const ssize_t n = readlink(path, buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

std::string StatusField(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
  }
  return {};
}

void Record(int argc, char** argv) {
  const char* folder = std::getenv("FNK_STANDIN_RECORDS");
  if (folder == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::ostringstream out;
  auto field = [&out](const std::string& key, const std::string& value) { out << key << '=' << value << '\0'; };
  field("time", std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec));
  field("pid", std::to_string(getpid()));
  field("ppid", std::to_string(getppid()));
  field("sid", std::to_string(getsid(0)));
  field("cwd", Link("/proc/self/cwd"));
  field("stdin", Link("/proc/self/fd/0"));
  field("stdout", Link("/proc/self/fd/1"));
  field("stderr", Link("/proc/self/fd/2"));
  field("sigblk", StatusField("SigBlk:"));
  field("sigign", StatusField("SigIgn:"));
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  field("nofile", std::to_string(files.rlim_cur));
  field("notify", std::getenv("NOTIFY_SOCKET") != nullptr ? "1" : "0");
  for (int i = 0; i < argc; ++i) field("arg", argv[i]);
  const std::string path = std::string(folder) + "/" + std::to_string(getpid()) + ".rec";
  const std::string temp = path + ".part";
  {
    std::ofstream file(temp, std::ios::binary);
    file << out.str();
  }
  std::rename(temp.c_str(), path.c_str());
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("FNK_STANDIN_ACTION");
  const std::string action = env != nullptr ? env : "sleep";
  if (action == "exit") {
    Record(argc, argv);
    return 0;
  }
  if (action == "zombie") {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  } else if (action.rfind("name=", 0) == 0) {
    const std::string name = FromHex(action.substr(5));
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
  }
  Record(argc, argv);
  for (;;) pause();
}
