// Files that peers send to a host process (tr_peer loading libTransport.so):
// a message's files are named only once the message is whole, so an
// unfinished one never touches another message's file; many peers sending
// one name lose none; what messages in progress announced is reserved on
// the disk; and the record names every file so that it splits one way.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fnk/testenv/fixture_skip.hpp>

#include "frame/frame_header.hpp"
#include "host_process.hpp"
#include "message/message.hpp"
#include "net_test_support.hpp"

namespace transport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until the host's received folder and open descriptors stop changing
// for a while: it has taken in what the peers sent.
void WaitUntilSettled(Host& host) {
  auto state = [&host] { return std::make_pair(Names(host.ReceivedDir()).size(), OpenFdsOf(host.Pid())); };
  auto last = state();
  int quiet = 0;
  for (int i = 0; i < 400 && quiet < 10; ++i) {
    std::this_thread::sleep_for(50ms);
    const auto now = state();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

// A message of 70 files, the first "shared.txt", stops inside its last file;
// meanwhile another peer delivers its own "shared.txt". However the first
// message ends, the delivered file stays, and nothing of the first is left.
TEST(ReceivedFiles, AnUnfinishedMessageNeverRemovesAnotherMessagesFile) {
  Host host;
  ASSERT_TRUE(host.Start());
  const std::string first = TestDir() + "/unfinished";
  const std::string second = TestDir() + "/delivered";
  fs::create_directories(first);
  fs::create_directories(second);
  std::string text = first + "/shared.txt|";
  WriteFile(first + "/shared.txt", "from the unfinished message");
  for (int i = 0; i < 68; ++i) {
    const std::string path = first + "/f" + std::to_string(i) + ".bin";
    WriteFile(path, RandomBytes(1024, i));
    text += path + "|";
  }
  WriteFile(first + "/last.bin", RandomBytes(1u << 20, 70));
  const std::string frame = BuildFrame(MessageTag, text + first + "/last.bin|;unfinished");
  WriteFile(second + "/shared.txt", "delivered");
  const std::string delivered = BuildFrame(MessageTag, second + "/shared.txt|;delivered");
  std::string corrupt = frame.substr(frame.size() - 8);
  corrupt[0] = static_cast<char>(corrupt[0] ^ 0x55);  // the CRC-32
  const struct {
    const char* what;
    void (*end)(RawPeer& peer, const std::string& rest);
    std::string line;
  } cases[] = {
      {"closed inside its last file", [](RawPeer& peer, const std::string&) { peer.Close(); },
       "Error in reading! Address: 127.0.0.1:"},
      {"reset inside its last file", [](RawPeer& peer, const std::string&) { peer.Reset(); },
       "Error in reading! Address: 127.0.0.1:"},
      {"corrupt at its end", [](RawPeer& peer, const std::string& rest) { peer.SendAll(rest); },
       "Incoming message dropped: its compressed stream is corrupt or truncated!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer unfinished;
    ASSERT_TRUE(unfinished.Connect(host.Port()));
    const bool corrupting = std::string(c.what) == "corrupt at its end";
    const std::size_t cut = corrupting ? frame.size() - 8 : frame.size() - 1000;
    ASSERT_TRUE(unfinished.SendAll(std::string_view(frame).substr(0, cut)));
    // Its complete files wait: open and unnamed, or past what one message
    // holds open under hidden names.
    ASSERT_TRUE(Eventually([&] { return !Names(host.ReceivedDir()).empty(); })) << host.Log();
    WaitUntilSettled(host);
    RawPeer other;
    ASSERT_TRUE(other.Connect(host.Port()));
    ASSERT_TRUE(other.SendAll(delivered));
    const Record record = ParseRecord(host.Process().Record("wait\t10000"));
    ASSERT_EQ(record.files, std::vector<std::string>{host.ReceivedDir() + "/shared.txt"});
    EXPECT_EQ(ReadFile(record.files[0]), "delivered");
    c.end(unfinished, corrupt);
    EXPECT_TRUE(host.LogHas(c.line));
    EXPECT_TRUE(Eventually([&] { return Names(host.ReceivedDir()) == std::vector<std::string>{"shared.txt"}; }))
        << Names(host.ReceivedDir()).size() << " entries";
    EXPECT_EQ(ReadFile(record.files[0]), "delivered");
    fs::remove(record.files[0]);
  }
  EXPECT_EQ(host.Process().Record("get"), "");
  host.ExpectAnswers();
}

// Sixteen peers send messages with a file of one name at once: every
// message arrives with its file, none with an empty entry.
TEST(ReceivedFiles, SixteenSendersOfOneNameLoseNoFile) {
  constexpr int Senders = 16;
  constexpr int Messages = 200;
  Host host;
  ASSERT_TRUE(host.Start());
  std::vector<std::string> traffic(Senders);
  std::vector<std::string> contents;
  for (int s = 0; s < Senders; ++s) {
    const std::string dir = TestDir() + "/sender" + std::to_string(s);
    fs::create_directories(dir);
    for (int m = 0; m < Messages; ++m) {
      contents.push_back("sender " + std::to_string(s) + " message " + std::to_string(m) + std::string(1000, '.'));
      WriteFile(dir + "/same.txt", contents.back());
      traffic[s] += BuildFrame(MessageTag, dir + "/same.txt|;m");
    }
  }
  std::vector<std::thread> threads;
  for (int s = 0; s < Senders; ++s) {
    threads.emplace_back([&, s] {
      RawPeer peer;
      if (peer.Connect(host.Port())) peer.SendAll(traffic[s]);
      std::this_thread::sleep_for(100ms);
    });
  }
  int empty = 0;
  int got = 0;
  for (; got < Senders * Messages; ++got) {
    const std::string text = host.Process().Record("wait\t30000");
    if (text.empty()) break;
    const Record record = ParseRecord(text);
    if (record.files != std::vector<std::string>{host.ReceivedDir() + "/same.txt"}) ++empty;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(got, Senders * Messages);
  EXPECT_EQ(empty, 0) << "messages without their file";
  const std::string last = ReadFile(host.ReceivedDir() + "/same.txt");
  EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end());
  EXPECT_EQ(Names(host.ReceivedDir()), std::vector<std::string>{"same.txt"});
  EXPECT_EQ(host.Log().find("Error occured when try to open file to write!"), std::string::npos);
  host.ExpectAnswers();
}

// A received file named "a;b.txt" arrives as "a_b.txt": the record's file
// list follows its last ";", and the body (which may hold ";") comes whole.
TEST(ReceivedFiles, ARecordSplitsAtItsLastSemicolon) {
  Host host;
  ASSERT_TRUE(host.Start());
  const std::string dir = TestDir() + "/semicolon";
  fs::create_directories(dir);
  WriteFile(dir + "/a;b.txt", "semicolon");
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(host.Port()));
  ASSERT_TRUE(peer.SendAll(BuildFrame(MessageTag, dir + "/a;b.txt|;x;y|;z")));
  const Record record = ParseRecord(host.Process().Record("wait\t10000"));
  EXPECT_EQ(record.body, "x;y|;z");
  ASSERT_EQ(record.files, std::vector<std::string>{host.ReceivedDir() + "/a_b.txt"});
  EXPECT_EQ(ReadFile(record.files[0]), "semicolon");
  host.ExpectAnswers();
}

// Three peers announce 140 MiB each for a 300 MiB folder, send 100 MiB and
// stop: what does not fit beside what others announced is refused at once,
// a small file still arrives whole, and the stalled frames end after the
// stall time, giving their space back.
TEST(ReceivedFiles, AnnouncedFilesAreReservedAndStalledFramesEnd) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    FNK_FIXTURE_UNAVAILABLE("needs root and unshare for a tmpfs in a mount namespace of its own");
  }
  const std::string mnt = TestDir() + "/disk-300m";
  fs::create_directories(mnt);
  Host host({"TRANSPORT_STALL_SECONDS=3"},
            {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
             "mount -t tmpfs -o size=300m tmpfs '" + mnt + "' && exec \"$0\" \"$@\""});
  ASSERT_TRUE(host.Start());
  ASSERT_EQ(host.Process().Command(Tab({"temp", mnt})), "ok");
  const std::string disk = "/proc/" + std::to_string(host.Pid()) + "/root" + mnt;
  auto usedMib = [&disk] {
    struct statvfs vfs {};
    if (statvfs(disk.c_str(), &vfs) != 0) return std::uint64_t{0};
    return static_cast<std::uint64_t>(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize >> 20;
  };
  ASSERT_EQ(usedMib(), 0u) << "no tmpfs at " << disk;

  const std::string zeros = TestDir() + "/announced.bin";
  {
    std::ofstream out(zeros, std::ios::binary);
  }
  fs::resize_file(zeros, 140u << 20);
  const std::string payload = BuildPayload(zeros + "|;announced");
  fs::remove(zeros);
  // Zeros deflate evenly: this much of the payload inflates to about 100 MiB.
  const std::string stalled = Header(MessageTag, static_cast<std::uint32_t>(payload.size())) +
                              payload.substr(0, payload.size() * 100 / 140);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->Connect(host.Port()));
    ASSERT_TRUE(peers.back()->SendAll(stalled));
  }
  ASSERT_TRUE(Eventually([&] { return usedMib() >= 95; }, 20s)) << usedMib() << " MiB";
  // All three have sent all they will: one writes, two were refused.
  std::this_thread::sleep_for(1s);
  EXPECT_LT(usedMib(), 150u);

  const std::string small = RandomBytes(2u << 20, 2);
  WriteFile(TestDir() + "/small.bin", small);
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(host.Port()));
  ASSERT_TRUE(peer.SendAll(BuildFrame(MessageTag, TestDir() + "/small.bin|;small")));
  const Record record = ParseRecord(host.Process().Record("wait\t10000"));
  ASSERT_EQ(record.files, std::vector<std::string>{mnt + "/small.bin"});
  EXPECT_TRUE(ReadFile(disk + "/small.bin") == small) << "bytes differ";

  EXPECT_TRUE(host.LogHas("Incoming message dropped: no progress for 3 seconds!"));
  EXPECT_TRUE(Eventually([&] { return usedMib() <= 3; })) << usedMib() << " MiB";
  for (auto& p : peers) EXPECT_TRUE(p->WaitClosed());
  EXPECT_EQ(Names(disk), std::vector<std::string>{"small.bin"});
  host.ExpectAnswers();
}

// Sixteen peers each stop inside the last of 70 files, at an open-file limit
// of 1024: the complete files wait without taking the descriptors that
// accepts need, a new peer's message arrives, and nothing is left when the
// peers go.
TEST(ReceivedFiles, StalledMessagesOfManyFilesLeaveDescriptorsForAccepts) {
  Host host;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.LimitDescriptors(1024));
  const std::string dir = TestDir() + "/many";
  fs::create_directories(dir);
  std::string text;
  for (int i = 0; i < 69; ++i) {
    const std::string path = dir + "/f" + std::to_string(i) + ".bin";
    WriteFile(path, RandomBytes(1024, i));
    text += path + "|";
  }
  WriteFile(dir + "/last.bin", RandomBytes(1u << 20, 69));
  const std::string frame = BuildFrame(MessageTag, text + dir + "/last.bin|;many");
  const std::string_view cut = std::string_view(frame).substr(0, frame.size() - 1000);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 16; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->Connect(host.Port()));
    ASSERT_TRUE(peers.back()->SendAll(cut));
  }
  // Each message has 69 complete files and one being written.
  WaitUntilSettled(host);
  EXPECT_LT(OpenFdsOf(host.Pid()), 512);
  RawPeer late;
  ASSERT_TRUE(late.Connect(host.Port()));
  ASSERT_TRUE(late.SendAll(BuildFrame(MessageTag, ";after the stalled peers")));
  EXPECT_NE(host.Process().Record("wait\t10000").find(";after the stalled peers"), std::string::npos)
      << host.Log();
  EXPECT_EQ(host.Log().find("Too many open files"), std::string::npos);
  host.ExpectAnswers();
  peers.clear();
  EXPECT_TRUE(Eventually([&] { return Names(host.ReceivedDir()).empty(); })) << Names(host.ReceivedDir()).size();
}

}  // namespace
}  // namespace transport::test
