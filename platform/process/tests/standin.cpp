// A stand-in for the programs that the census looks for. With
// FNK_STANDIN_RECORDS set to a folder it leaves one record per start there,
// "<pid>.rec": NUL-separated "key=value" fields (among them "fds", its open
// descriptors), then "arg=" per argument. With FNK_STANDIN_LISTEN set to a
// port it first listens on 127.0.0.1 there and records "listen=ok" or the
// error. FNK_STANDIN_ACTION: "sleep" (default) waits until killed, "exit"
// ends at once, "zombie" keeps an unreaped child of the same name,
// "name=<hex>" renames itself to those bytes before it waits, "leader-exit"
// ends its first thread while another waits on (and records once it has).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The open descriptors, "0,1,2".
std::string OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  std::vector<int> fds;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
  return out;
}

// Listens on 127.0.0.1:port; "ok" or the error.
std::string Listen(const char* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) return strerror(errno);
  return "ok";  // the socket stays open while the stand-in lives
}

void Record(int argc, char** argv, const std::string& listened, const std::string& descriptors) {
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
  field("fds", descriptors);
  if (!listened.empty()) field("listen", listened);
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

struct LeaderExit {
  int argc;
  char** argv;
  std::string listened;
  std::string descriptors;
};

// The thread that lives on: records the start once the first thread has ended.
void* OutliveTheLeader(void* arg) {
  const auto* start = static_cast<const LeaderExit*>(arg);
  const std::string stat = "/proc/" + std::to_string(getpid()) + "/stat";
  for (;;) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') break;
    usleep(1000);
  }
  Record(start->argc, start->argv, start->listened, start->descriptors);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("FNK_STANDIN_ACTION");
  const std::string action = env != nullptr ? env : "sleep";
  const char* port = std::getenv("FNK_STANDIN_LISTEN");
  // before the record, so that "fds" shows the descriptors it was given
  const std::string descriptors_given = OpenDescriptors();
  const std::string listened = port != nullptr ? Listen(port) : "";
  if (action == "exit") {
    Record(argc, argv, listened, descriptors_given);
    return 0;
  }
  if (action == "leader-exit") {
    static LeaderExit start{argc, argv, listened, descriptors_given};
    pthread_t waiter;
    pthread_create(&waiter, nullptr, OutliveTheLeader, &start);
    pthread_exit(nullptr);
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
  Record(argc, argv, listened, descriptors_given);
  for (;;) pause();
}
