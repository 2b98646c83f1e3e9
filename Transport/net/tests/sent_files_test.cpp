// Attachments as a sending host (tr_peer loading libTransport.so) hands them
// over: once a send export has returned, the host may delete or rewrite its
// files, and the transport's own temporary folder may refuse the unnamed
// file of a large compressed payload. What arrives is what the files held
// when the message was sent, or nothing (with the sender's log lines).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fnk/testenv/fixture_skip.hpp>

#include "codec/payload_codec.hpp"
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

bool IsId(const std::string& answer) {
  return !answer.empty() && answer.find_first_not_of("0123456789") == std::string::npos &&
         answer != "2147483647";
}

// Reads exactly `size` bytes, waiting at most the bound for each piece.
bool ReadExactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    const ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Deleting sends at level 0, where a payload of 4 MiB or more is read from
// its files while the frame is written, after the export has returned: every
// message arrives byte for byte, and the sender's files are gone afterwards.
TEST(SentFiles, DeletingSendsAtLevelZeroDeliverEveryByte) {
  const struct {
    const char* what;
    const char* command;
    std::vector<std::size_t> sizes;  // the files of each message
    int messages;
  } cases[] = {
      {"two 3 MiB files in one message", "senddel", {3u << 20, 3u << 20}, 1},
      {"ten messages of one 5 MiB file", "senddel", {5u << 20}, 10},
      {"ten messages of one 5 MiB file, without waiting", "senddelnw", {5u << 20}, 10},
      // More files than the sender may hold open (a quarter of its 512
      // descriptors): read at the call instead.
      {"150 files of 32 KiB in one message", "senddel", std::vector<std::size_t>(150, 32u << 10), 1},
  };
  Host receiver;
  ASSERT_TRUE(receiver.Start());
  Host sender;
  ASSERT_TRUE(sender.Start(0));
  ASSERT_TRUE(sender.LimitDescriptors(512));
  const std::string port = std::to_string(receiver.Port());
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = TestDir() + "/deleting-" + std::to_string(seed);
    fs::create_directories(dir);
    std::vector<std::vector<std::string>> contents(c.messages);
    std::vector<std::string> paths;
    for (int m = 0; m < c.messages; ++m) {
      std::string text;
      for (std::size_t f = 0; f < c.sizes.size(); ++f) {
        const std::string path = dir + "/m" + std::to_string(m) + "-f" + std::to_string(f) + ".bin";
        contents[m].push_back(RandomBytes(c.sizes[f], ++seed));
        WriteFile(path, contents[m].back());
        paths.push_back(path);
        text += path + "|";
      }
      EXPECT_TRUE(IsId(sender.Process().Command(
          Tab({c.command, port, "127.0.0.1", text + ";message " + std::to_string(m)}))));
    }
    std::vector<bool> seen(c.messages, false);
    for (int m = 0; m < c.messages; ++m) {
      const std::string text = receiver.Process().Record("wait\t30000");
      ASSERT_FALSE(text.empty()) << "message " << m << " of " << c.messages << " did not arrive\n"
                                 << sender.Log();
      const Record record = ParseRecord(text);
      ASSERT_EQ(record.body.rfind("message ", 0), 0u) << record.body;
      const int index = std::stoi(record.body.substr(8));
      ASSERT_TRUE(index >= 0 && index < c.messages && !seen[index]) << record.body;
      seen[index] = true;
      ASSERT_EQ(record.files.size(), c.sizes.size());
      for (std::size_t f = 0; f < record.files.size(); ++f) {
        EXPECT_TRUE(ReadFile(record.files[f]) == contents[index][f])
            << "message " << index << ", file " << f << " differs";
        fs::remove(record.files[f]);
      }
    }
    for (const std::string& path : paths) {
      EXPECT_TRUE(Eventually([&] { return !fs::exists(path); })) << path << " was not deleted";
    }
  }
  EXPECT_EQ(sender.Log().find("Error open file to read!"), std::string::npos) << sender.Log();
  sender.ExpectAnswers();
  receiver.ExpectAnswers();
}

// A large level-0 attachment is still being sent when the host changes the
// file after the export returned (it reuses one table file for its next
// message): a file written in place never arrives changed, the sender logs
// it and the receiver drops the payload; a file that was deleted or replaced
// under its name arrives as it was when it was sent.
TEST(SentFiles, AFileChangedAfterTheSendNeverArrivesChanged) {
  const struct {
    const char* what;
    std::function<void(const std::string& path, const std::string& other)> change;
    bool arrives;
  } cases[] = {
      {"written in place, same size",
       [](const std::string& path, const std::string& other) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
         ::close(fd);
       },
       false},
      {"deleted", [](const std::string& path, const std::string&) { fs::remove(path); }, true},
      {"replaced under its name",
       [](const std::string& path, const std::string& other) {
         WriteFile(path + ".next", other);
         fs::rename(path + ".next", path);
       },
       true},
  };
  Host sender;
  ASSERT_TRUE(sender.Start(0));
  const std::size_t size = 48u << 20;
  const std::string original = RandomBytes(size, 48);
  const std::string other = RandomBytes(size, 49);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TestDir() + "/table" + std::to_string(++n) + ".dbf";
    WriteFile(path, original);
    RawListener listener;
    ASSERT_TRUE(IsId(sender.Process().Command(
        Tab({"send", std::to_string(listener.Port()), "127.0.0.1", path + "|;table"}))));
    const int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    // The frame is under way: its header and first bytes are out, the rest
    // waits for this reader.
    std::string frame(HeaderSize + (1u << 20), '\0');
    ASSERT_TRUE(ReadExactly(accepted, frame.data(), frame.size()));
    std::this_thread::sleep_for(20ms);  // file times move with the kernel's tick
    c.change(path, other);
    std::string header = frame.substr(0, HeaderSize);
    for (char& ch : header) ch = static_cast<char>(ch ^ HeaderMask);
    std::string payload = frame.substr(HeaderSize);
    const std::size_t length = std::stoul(header.substr(TagSize));
    ASSERT_GT(length, payload.size());
    const std::size_t had = payload.size();
    payload.resize(length);
    ASSERT_TRUE(ReadExactly(accepted, payload.data() + had, length - had));
    ::close(accepted);
    const std::shared_ptr<Message> received = DeserializeMessage(payload);
    if (!c.arrives) {
      EXPECT_FALSE(received) << "a changed file was delivered";
      EXPECT_TRUE(sender.LogHas("Error writing file: different sizes! Name " + path));
      continue;
    }
    ASSERT_TRUE(received);
    ASSERT_EQ(received->Files().size(), 1u);
    EXPECT_TRUE(ReadFile(received->File(0)) == original) << "bytes differ";
    fs::remove(received->File(0));
    fs::remove(path);
  }
  sender.ExpectAnswers();
}

// The unnamed file that a compressed payload over 32 MiB goes to cannot be
// made in the sender's temporary folder (a read-only file system here): the
// send fails with its log lines, as for a full disk, instead of holding the
// whole payload in memory.
TEST(SentFiles, ASpillFolderThatCannotTakeTheFileFailsTheSend) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    FNK_FIXTURE_UNAVAILABLE("needs root and unshare for a read-only tmpfs in a mount namespace of its own");
  }
  const std::string mnt = TestDir() + "/read-only";
  fs::create_directories(mnt);
  Host sender({}, {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                   "mount -t tmpfs -o ro,size=1m tmpfs '" + mnt + "' && exec \"$0\" \"$@\""});
  ASSERT_TRUE(sender.Start(1));
  ASSERT_EQ(sender.Process().Command(Tab({"temp", mnt})), "ok");
  ASSERT_TRUE(Sanitized || sender.LimitAddressSpace());
  const std::string path = TestDir() + "/large.bin";
  WriteFile(path, RandomBytes(96u << 20, 96));
  WriteFile("/proc/" + std::to_string(sender.Pid()) + "/clear_refs", "5");
  const long before = StatusKbOf(sender.Pid(), "VmHWM");
  RawListener listener;
  ASSERT_TRUE(IsId(sender.Process().Command(
      Tab({"send", std::to_string(listener.Port()), "127.0.0.1", path + "|;large"}))));
  EXPECT_TRUE(sender.LogHas("Error writing the payload to a temporary file!. Code: 30 (Read-only file system)"));
  EXPECT_TRUE(sender.LogHas("Error reading out file! " + path));
  EXPECT_TRUE(sender.LogHas("Error occured while processing send message Address: 127.0.0.1:" +
                            std::to_string(listener.Port())));
  const int accepted = listener.Accept(1s);
  if (accepted >= 0) {
    char byte = 0;
    pollfd p{accepted, POLLIN, 0};
    EXPECT_FALSE(poll(&p, 1, 500) > 0 && recv(accepted, &byte, 1, 0) > 0) << "a frame was sent";
    ::close(accepted);
  }
  // Held in memory, the 96 MiB payload grew the sender by more than that.
  EXPECT_LT(StatusKbOf(sender.Pid(), "VmHWM") - before, (Sanitized ? 160 : 64) * 1024) << "KiB";
  sender.ExpectAnswers();
}

}  // namespace
}  // namespace transport::test
