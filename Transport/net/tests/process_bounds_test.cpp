// Hostile peers against the bounds of a whole host process (tr_peer loading
// libTransport.so): frames that never end hold at most the partial-frame
// budget, CheckPort is answered both ways while the incoming queue is over
// its bound, a paused connection still notices its peer leaving, and a
// message known to be dropped is not decoded further.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "codec/gzip_writer.hpp"
#include "frame/frame_header.hpp"
#include "frame/limits.hpp"
#include "host_process.hpp"
#include "message/message.hpp"
#include "net_test_support.hpp"

namespace transport::test {
namespace {

using namespace std::chrono_literals;

const std::string Time = "20221208T124813\n";

// A payload text through the core's writer, cut `cut` bytes before its end:
// the decoder gets nearly all of it and waits for the rest.
std::string CutPayload(const std::vector<std::pair<std::string, std::size_t>>& pieces, std::size_t cut,
                       int level = 9) {
  GzipWriter writer(level);
  std::uint64_t total = 0;
  for (const auto& [text, times] : pieces) total += text.size() * times;
  writer.ExpectInput(total);
  for (const auto& [text, times] : pieces) {
    for (std::size_t i = 0; i < times; ++i) writer.Write(text);
  }
  writer.Finish();
  std::string payload = writer.TakeOutput();
  payload.resize(payload.size() - cut);
  return payload;
}

// Sends `bytes` after a header that announces `announced` payload bytes.
std::string Opened(const std::string& bytes, std::size_t announced) {
  return Header(MessageTag, static_cast<std::uint32_t>(announced)) + bytes;
}

void ClearPeak(pid_t pid) { WriteFile("/proc/" + std::to_string(pid) + "/clear_refs", "5"); }

long CpuTicksOf(pid_t pid);

// Waits until the process has used no processor time for a while: it has
// taken in what the peers sent.
void WaitUntilIdle(pid_t pid) {
  long last = CpuTicksOf(pid);
  int quiet = 0;
  for (int i = 0; i < 300 && quiet < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    const long now = CpuTicksOf(pid);
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

long CpuTicksOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = stat.rfind(')');
  long utime = 0, stime = 0;
  // Fields after the command: state and 10 more, then utime and stime.
  std::sscanf(stat.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
  return utime + stime;
}

// Four connections each send 100000 name lines and stop before the file
// contents (about 500 KB on the wire, 400 MB of names inflated): names are
// kept only as long as a name can be, a record that could not hold them ends
// the message, and what the rest hold stays small.
TEST(ProcessBounds, NameLineFloodsHoldLittle) {
  const struct {
    const char* what;
    std::size_t nameBytes;  // 0: short names, each another
  } cases[] = {{"names of 4094 bytes", 4094}, {"names of 255 bytes", 255}, {"short names", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(Sanitized || host.LimitAddressSpace());
    std::vector<std::pair<std::string, std::size_t>> text = {{Time + "1\nb\n100000\n", 1}};
    if (c.nameBytes > 0) {
      text.emplace_back("\"" + std::string(c.nameBytes, 'n') + "\"\n1\n", 100000);
    } else {
      for (int i = 0; i < 100000; ++i) text.emplace_back("\"f" + std::to_string(i) + ".txt\"\n1\n", 1);
    }
    const std::string payload = CutPayload(text, 64);
    ClearPeak(host.Pid());
    const long before = StatusKbOf(host.Pid(), "VmHWM");
    const auto peers = OpenPeers(host.Port(), 4, Opened(payload, payload.size() + 1000));
    ASSERT_EQ(peers.size(), 4u);
    WaitUntilIdle(host.Pid());
    // Names built whole, a character at a time, held 741 MiB per connection.
    EXPECT_LT(StatusKbOf(host.Pid(), "VmHWM") - before, (Sanitized ? 512 : 64) * 1024) << "KiB";
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(host.Port()));
    ASSERT_TRUE(peer.SendAll(BuildFrame(MessageTag, ";after the names")));
    EXPECT_NE(host.Process().Record("wait\t10000").find(";after the names"), std::string::npos) << host.Log();
    host.ExpectAnswers();
  }
}

// Two hundred connections each send a 4 MiB body but its last byte (4 KB on
// the wire each): the bodies held stay within the budget
// (TRANSPORT_PARTIAL_MAX_MIB), CheckPort is still answered, and once the
// stalled frames end (TRANSPORT_STALL_SECONDS), a waiting message arrives.
TEST(ProcessBounds, BodyFloodStaysWithinTheBudget) {
  Host host({"TRANSPORT_PARTIAL_MAX_MIB=32", "TRANSPORT_STALL_SECONDS=4"});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(Sanitized || host.LimitAddressSpace());
  const std::size_t body = MaxBodyBytes;
  const std::string payload = CutPayload({{Time + std::to_string(body) + "\n", 1}, {"b", body}, {"\n0\n", 1}}, 16);
  ASSERT_LT(payload.size(), 8u << 10);
  ClearPeak(host.Pid());
  const long before = StatusKbOf(host.Pid(), "VmHWM");
  const int fds = OpenFdsOf(host.Pid());
  const auto peers = OpenPeers(host.Port(), 200, Opened(payload, payload.size() + 16));
  ASSERT_EQ(peers.size(), 200u);
  WaitUntilIdle(host.Pid());
  // Unbounded, they held 827 MiB.
  EXPECT_LT(StatusKbOf(host.Pid(), "VmHWM") - before, (Sanitized ? 512 : 128) * 1024) << "KiB";
  host.ExpectAnswers();
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(host.Port()));
  ASSERT_TRUE(peer.SendAll(BuildFrame(MessageTag, ";waited for memory")));
  EXPECT_NE(host.Process().Record("wait\t20000").find(";waited for memory"), std::string::npos) << host.Log();
  EXPECT_TRUE(host.LogHas("Incoming message dropped: no progress for 4 seconds!"));
  EXPECT_TRUE(Eventually([&] { return OpenFdsOf(host.Pid()) <= fds + 1; }, 20s)) << OpenFdsOf(host.Pid());
  host.ExpectAnswers();
}

// A's incoming queue is over its bound (TRANSPORT_QUEUE_MAX_MIB) and its host
// does not poll: CheckPort queries still get their answers both ways, on
// connections that carried messages and on new ones; messages wait and come
// out whole and in order.
TEST(ProcessBounds, CheckPortBothWaysWhileTheQueueIsOverItsBound) {
  Host a({"TRANSPORT_QUEUE_MAX_MIB=1"});
  Host b;
  Host c;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(c.Start());
  const std::string portA = std::to_string(a.Port());
  auto send = [&](int n) {
    return b.Process().Command(Tab({"send", portA, "127.0.0.1", ";#" + std::to_string(n) + std::string(700000, 'q')}));
  };
  ASSERT_NE(send(1), "2147483647");
  ASSERT_NE(send(2), "2147483647");
  // B's query follows its two messages on the same connection.
  EXPECT_EQ(b.Check(a.Port()), 0) << a.Log();
  EXPECT_EQ(c.Check(a.Port()), 0) << a.Log();
  EXPECT_EQ(a.Check(b.Port()), 0) << a.Log();
  EXPECT_EQ(a.Check(c.Port()), 0) << a.Log();
  ASSERT_NE(send(3), "2147483647");  // waits after its header
  EXPECT_EQ(c.Check(a.Port()), 0) << a.Log();
  EXPECT_EQ(a.Check(b.Port()), 0) << a.Log();
  EXPECT_EQ(a.Process().Command(Tab({"drain", "3", "20000"})), "GOT 3,#1qqqqqq,#2qqqqqq,#3qqqqqq");
  a.ExpectAnswers();
  b.ExpectAnswers();
  c.ExpectAnswers();
}

// A connection that waits (the queue is over its bound) notices its peer
// leaving: one that left inside a frame is closed at once, its frame
// dropped; one that left after whole frames keeps them for the host.
TEST(ProcessBounds, APausedConnectionNoticesItsPeerLeaving) {
  const std::string m1 = BuildFrame(MessageTag, ";#1" + std::string(700000, 'q'));
  const std::string m2 = BuildFrame(MessageTag, ";#2" + std::string(700000, 'q'));
  const std::string m3 = BuildFrame(MessageTag, ";#3" + std::string(700000, 'q'));
  const struct {
    const char* what;
    std::string sent;
    std::string drained;
  } cases[] = {
      {"inside its next frame", m1 + m2 + m3.substr(0, m3.size() / 2), "GOT 2,#1qqqqqq,#2qqqqqq"},
      {"after a whole frame", m1 + m2 + m3, "GOT 3,#1qqqqqq,#2qqqqqq,#3qqqqqq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host({"TRANSPORT_QUEUE_MAX_MIB=1"});
    ASSERT_TRUE(host.Start());
    const int fds = OpenFdsOf(host.Pid());
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(host.Port()));
    const std::string address = "Address: 127.0.0.1:" + std::to_string(peer.LocalPort());
    ASSERT_TRUE(peer.SendAll(c.sent));
    std::this_thread::sleep_for(500ms);
    peer.Close();
    const bool cut = c.drained == "GOT 2,#1qqqqqq,#2qqqqqq";
    if (cut) {
      EXPECT_TRUE(host.LogHas("Error in reading! " + address + ". Code: 2 (End of file)"));
      EXPECT_TRUE(Eventually([&] { return OpenFdsOf(host.Pid()) <= fds; })) << OpenFdsOf(host.Pid());
    } else {
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(host.Log().find("Error in reading! " + address), std::string::npos);
    }
    EXPECT_EQ(host.Process().Command(Tab({"drain", "3", "5000"})), c.drained);
    host.ExpectAnswers();
  }
}

// A message whose record could not reach the host (a body of the largest
// size and a file) is dropped as soon as its file names are read; the file
// of 1 GiB after them is not inflated to be skipped.
TEST(ProcessBounds, AMessageKnownToBeDroppedIsNotDecodedFurther) {
  Host host;
  ASSERT_TRUE(host.Start());
  const std::string zeros = TestDir() + "/zeros.bin";
  {
    std::ofstream out(zeros, std::ios::binary);
  }
  std::filesystem::resize_file(zeros, std::uint64_t{1} << 30);
  const std::string frame = BuildFrame(MessageTag, zeros + "|;" + std::string(MaxBodyBytes, 'x'));
  std::filesystem::remove(zeros);
  const long ticks = CpuTicksOf(host.Pid());
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(host.Port()));
  ASSERT_TRUE(peer.SendAll(frame));
  ASSERT_TRUE(peer.SendAll(BuildFrame(MessageTag, ";next")));
  const std::string record = host.Process().Record("wait\t30000");
  EXPECT_NE(record.find(";next"), std::string::npos) << host.Log();
  EXPECT_TRUE(host.LogHas("Incoming message dropped: its record is too long! Bytes "));
  // Inflating and writing the 1 GiB took 0.7 s of processor time, reading
  // the frame and its body about 0.07 s.
  EXPECT_LT(CpuTicksOf(host.Pid()) - ticks, sysconf(_SC_CLK_TCK) * 35 / 100) << "ticks";
  EXPECT_EQ(host.Process().Record("get"), "");
  host.ExpectAnswers();
}

}  // namespace
}  // namespace transport::test
