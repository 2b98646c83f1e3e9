// Hostile peers against a host process (tr_peer loading libTransport.so):
// floods and announced sizes that must neither exhaust the host's memory nor
// end it. Where memory is the point, the host runs with an address-space
// limit, so unbounded growth fails the test instead of slowing the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/check_port.hpp"
#include "frame/frame_header.hpp"
#include "message/message.hpp"
#include "host_process.hpp"
#include "net_test_support.hpp"
#include "peer_process.hpp"

namespace transport::test {
namespace {

using namespace std::chrono_literals;

// Connections that each send a header announcing a large body and at most a
// byte of it, then wait: the host must hold nothing for bytes that never came.
TEST(HostilePeer, HeaderOnlyConnectionsPinNoMemory) {
  struct Case {
    std::uint32_t announced;
    std::size_t bodyBytes;
  };
  const Case cases[] = {{16u << 20, 1}, {2147483647u, 1}, {2147483647u, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.announced) + " announced, " + std::to_string(c.bodyBytes) +
                 " sent");
    Host host;
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(Sanitized || host.LimitAddressSpace());
    const long rssBefore = StatusKbOf(host.Pid(), "VmRSS");
    const std::string bytes = Header(MessageTag, c.announced) + std::string(c.bodyBytes, 'x');
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 2000; ++i) {
      peers.push_back(std::make_unique<RawPeer>());
      ASSERT_TRUE(peers.back()->Connect(host.Port())) << i;
      ASSERT_TRUE(peers.back()->SendAll(bytes)) << i;
    }
    host.ExpectAnswers();
    // About 1 GiB grew before: the whole body was reserved at the header.
    const long grown = StatusKbOf(host.Pid(), "VmRSS") - rssBefore;
    EXPECT_LT(grown, (Sanitized ? 512 : 160) * 1024) << "KiB";
    EXPECT_EQ(host.Log().find("Error accepting header!"), std::string::npos);
  }
}

// With almost no address space left, allocations fail inside the
// completions; each failure ends at most its own connection, the listener
// keeps accepting and the host lives.
TEST(HostilePeer, AllocationFailuresInHandlersEndOnlyTheirConnections) {
  if (Sanitized) GTEST_SKIP() << "address-space limits need a build without sanitizers";
  Host host;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.LimitAddressSpace(24u << 20));
  const std::string bytes = Header(MessageTag, 2147483647u) + "x";
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 2500; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    if (!peers.back()->Connect(host.Port())) continue;
    peers.back()->SendAll(bytes);
    if (i % 8 == 0) peers.back()->SendAll(BuildFrame(MessageTag, ";" + std::string(300000, 'm')));
  }
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(Alive(host.Pid())) << host.Log();
  peers.clear();
  host.LiftAddressSpaceLimit();
  host.ExpectAnswers();
}

// A peer that sends CheckPort requests and reads nothing: the replies queue
// up to a bound, then the host stops reading that connection and TCP holds
// the peer back.
TEST(HostilePeer, CheckPortFloodFromAPeerThatNeverReads) {
  Host host;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(Sanitized || host.LimitAddressSpace());
  RawPeer flooder;
  ASSERT_TRUE(flooder.Connect(host.Port()));
  int small = 4096;
  setsockopt(flooder.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = BuildFrame(TechTag, CheckPortRequestText("flood"));
  std::string block;
  while (block.size() < (1u << 20)) block += request;
  fcntl(flooder.Fd(), F_SETFL, fcntl(flooder.Fd(), F_GETFL) | O_NONBLOCK);
  // Unbounded, 200 MiB of requests grew the host to about 2 GB.
  constexpr std::size_t Cap = std::size_t{200} << 20;
  std::size_t sent = 0;
  std::size_t at = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  while (sent < Cap && std::chrono::steady_clock::now() - lastProgress < 2s) {
    ssize_t n = send(flooder.Fd(), block.data() + at, block.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      at = (at + static_cast<std::size_t>(n)) % block.size();
      lastProgress = std::chrono::steady_clock::now();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::this_thread::sleep_for(5ms);
    } else {
      FAIL() << "the host closed the flooding connection: " << host.Log();
    }
  }
  EXPECT_LT(sent, Cap) << "the host never stopped reading";
  host.ExpectAnswers();
  EXPECT_LT(StatusKbOf(host.Pid(), "VmHWM"), (Sanitized ? 2048 : 640) * 1024) << "KiB";
  flooder.Reset();
}

// Inflating frames (4 KB on the wire, a 4 MiB body each) while the host
// does not poll: connections stop reading (all of them) while the queue is
// over its bound, nothing is dropped, and every record comes out in order.
TEST(HostilePeer, DecompressionBombsWhileTheHostDoesNotPoll) {
  constexpr int Frames = 300;
  Host host({"TRANSPORT_QUEUE_MAX_MIB=32"});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(Sanitized || host.LimitAddressSpace());
  const long rssBefore = StatusKbOf(host.Pid(), "VmRSS");
  RawPeer flooder;
  ASSERT_TRUE(flooder.Connect(host.Port()));
  std::atomic<bool> sentAll{false};
  std::thread sender([&] {
    const std::string filler(4194175 - 8, 'b');
    for (int i = 0; i < Frames; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "#%06d ", i);
      if (!flooder.SendAll(BuildFrame(MessageTag, ";" + std::string(number) + filler))) return;
    }
    sentAll = true;
  });
  // Each frame is small on the wire, so all of them fit the socket buffers
  // long before the host has decoded them.
  Eventually([&] { return sentAll.load(); }, 10s);
  std::this_thread::sleep_for(1s);
  EXPECT_LT(StatusKbOf(host.Pid(), "VmHWM") - rssBefore, (Sanitized ? 1024 : 32 + 96) * 1024)
      << "KiB held while not polling";

  const std::string answer = host.Process().Command(Tab({"drain", std::to_string(Frames), "120000"}));
  sender.join();
  EXPECT_TRUE(sentAll);
  std::string expected = "GOT " + std::to_string(Frames);
  for (int i = 0; i < Frames; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, ",#%06d ", i);
    expected += number;
  }
  EXPECT_EQ(answer, expected);
  host.ExpectAnswers();
}

// The process exits (static destructors run) while I/O threads still decode
// CheckPort requests and messages with files: nothing they read is gone.
TEST(HostilePeer, ExitWithARunningTransport) {
  for (int round = 0; round < 3; ++round) {
    Host host;
    ASSERT_TRUE(host.Start());
    const std::string file = TestDir() + "/exit.bin";
    WriteFile(file, std::string(4096, 'f'));
    std::string traffic;
    for (int i = 0; i < 200; ++i) {
      traffic += BuildFrame(TechTag, CheckPortRequestText("exit"));
      traffic += BuildFrame(MessageTag, file + "|;with a file");
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
      senders.emplace_back([&] {
        while (!stop) {
          RawPeer peer;
          if (!peer.Connect(host.Port())) return;
          while (!stop && peer.SendAll(traffic)) {
          }
        }
      });
    }
    std::this_thread::sleep_for(300ms);
    const int status = host.Process().Exit(20000);
    if (status == -1) kill(host.Pid(), SIGKILL);  // hung at exit: free the senders
    stop = true;
    for (auto& t : senders) t.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "\n"
        << host.Process().Stderr();
    EXPECT_EQ(host.Process().Stderr().find("AddressSanitizer"), std::string::npos)
        << host.Process().Stderr();
  }
}

// Runs `body` in a child process as user `uid`; true when it returned true.
template <typename Body>
bool RunAs(uid_t uid, Body body) {
  const pid_t child = fork();
  if (child == 0) _exit(setgid(uid) == 0 && setuid(uid) == 0 && body() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Sets the soft RLIMIT_NPROC of a process of user `uid`, as that user (no
// CAP_SYS_RESOURCE needed).
bool SetProcessLimitAs(uid_t uid, pid_t pid, rlim_t soft) {
  return RunAs(uid, [&] {
    rlimit limit{};
    if (prlimit(pid, RLIMIT_NPROC, nullptr, &limit) != 0) return false;
    limit.rlim_cur = std::min(soft, limit.rlim_max);
    return prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0;
  });
}

// Whether a user may run the program (every folder on its path searchable).
bool CanRunAs(uid_t uid, const char* program) {
  return RunAs(uid, [&] { return access(program, X_OK) == 0; });
}

// A create whose threads cannot all start (a process limit) logs at level 0,
// joins the threads that started and leaves no transport; once threads can
// start, a create works.
TEST(HostilePeer, CreateUnderAProcessLimit) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || !CanRunAs(65534, TR_PEER)) {
    GTEST_SKIP() << "needs root, setpriv and a host program that user 65534 may run";
  }
  Host host({}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_EQ(chown(host.Process().Dir().c_str(), 65534, 65534), 0);
  ASSERT_FALSE(host.Process().Command("freeport").empty());  // running as that user now
  const long threads = StatusKbOf(host.Pid(), "Threads");
  ASSERT_TRUE(SetProcessLimitAs(65534, host.Pid(), 4));
  ASSERT_FALSE(host.Start());
  ASSERT_TRUE(Alive(host.Pid()));
  EXPECT_TRUE(host.LogHas("Error in initialization of transport!: "));
  EXPECT_EQ(StatusKbOf(host.Pid(), "Threads"), threads) << "threads left running";
  ASSERT_TRUE(SetProcessLimitAs(65534, host.Pid(), RLIM_INFINITY));
  ASSERT_TRUE(host.Create());
  host.ExpectAnswers();
}

// The receiving disk (a small tmpfs in the host's own mount namespace) fills
// while a large file arrives: that file is not written and leaves nothing,
// the message comes with the other files, and the connection goes on.
TEST(HostilePeer, DiskFillsWhileAFileIsReceived) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root and unshare for a tmpfs in a mount namespace of its own";
  }
  const std::string mnt = TestDir() + "/small-disk";
  std::filesystem::create_directories(mnt);
  Host host({}, {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                 "mount -t tmpfs -o size=72m tmpfs '" + mnt + "' && exec \"$0\" \"$@\""});
  ASSERT_TRUE(host.Start());
  ASSERT_EQ(host.Process().Command(Tab({"temp", mnt})), "ok");
  const std::string disk = "/proc/" + std::to_string(host.Pid()) + "/root" + mnt;
  auto usedBytes = [&disk] {
    struct statvfs vfs {};
    if (statvfs(disk.c_str(), &vfs) != 0) return std::uint64_t{0};
    return static_cast<std::uint64_t>(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
  };
  ASSERT_LT(usedBytes(), std::uint64_t{1} << 20) << "no tmpfs at " << disk;

  std::string big(6u << 20, '\0');
  std::mt19937 random(18);
  for (char& c : big) c = static_cast<char>(random());
  WriteFile(TestDir() + "/big.bin", big);
  WriteFile(TestDir() + "/after.txt", "after");
  const std::string frame =
      BuildFrame(MessageTag, TestDir() + "/big.bin|" + TestDir() + "/after.txt|;full disk");
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(host.Port()));
  ASSERT_TRUE(peer.SendAll(std::string_view(frame).substr(0, 3u << 20)));
  ASSERT_TRUE(Eventually([&] { return usedBytes() >= (1u << 20); }));
  {
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(1u << 20, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  ASSERT_TRUE(peer.SendAll(std::string_view(frame).substr(3u << 20)));
  const std::string record = host.Process().Record("wait\t10000");
  EXPECT_NE(record.find("full disk"), std::string::npos) << record;
  EXPECT_NE(record.find(mnt + "/after.txt"), std::string::npos) << record;
  EXPECT_EQ(record.find("big.bin"), std::string::npos) << record;
  EXPECT_TRUE(host.LogHas("Error occured when writing to the out file!"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(disk)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"after.txt", "filler"}));

  std::filesystem::remove(disk + "/filler");
  ASSERT_TRUE(peer.SendAll(frame));
  const std::string again = host.Process().Record("wait\t10000");
  EXPECT_NE(again.find(mnt + "/big.bin"), std::string::npos) << again;
  EXPECT_EQ(ReadFile(disk + "/big.bin"), big);
}

}  // namespace
}  // namespace transport::test
