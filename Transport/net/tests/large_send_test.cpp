// Large attachments between two nodes: sent from their files or from an
// unnamed temporary file, in memory that does not grow with them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "frame/frame_header.hpp"
#include "message/message.hpp"
#include "net_test_support.hpp"
#include "codec/payload_codec.hpp"
#include "files/temp_dir.hpp"

namespace transport::test {
namespace {

namespace fs = std::filesystem;

std::string RandomFile(const std::string& name, std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&content[i], &v, 8);
  }
  const std::string path = TestDir() + "/" + name;
  WriteFile(path, content);
  return path;
}

// ThreadSanitizer's shadow memory is resident too.
#if defined(__SANITIZE_THREAD__)
constexpr long GrowthBoundKb = 320 * 1024;
#else
constexpr long GrowthBoundKb = 48 * 1024;
#endif

bool ReadAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One frame from a raw socket: the tag and the payload.
bool ReadFrame(int fd, std::string& tag, std::string& payload) {
  char header[HeaderSize];
  if (!ReadAll(fd, header, HeaderSize)) return false;
  for (char& c : header) c = static_cast<char>(c ^ HeaderMask);
  tag.assign(header, TagSize);
  payload.assign(std::stoul(std::string(header + TagSize, HeaderSize - TagSize)), '\0');
  return ReadAll(fd, payload.data(), payload.size());
}

// 80 MiB that does not compress: the old sender held all of it (and more at
// level 1); now neither side grows by much more than the 32 MiB that a
// compressed payload keeps in memory.
TEST(LargeSend, AttachmentArrivesWhileNeitherSideHoldsIt) {
  OpenTestLog();
  const std::string path = RandomFile("large.bin", 80u << 20, 80);
  for (int level : {0, 1}) {
    SCOPED_TRACE("level " + std::to_string(level));
    LocalNode receiver;
    LocalNode sender(level);
    WriteFile("/proc/self/clear_refs", "5");
    const long before = VmHwmKb();
    ASSERT_NE(sender.host.DoSendMessage(receiver.PortText().c_str(), "127.0.0.1", (path + "|;large").c_str(),
                                        false, MessageTag, true),
              InvalidMessageId);
    const std::string record = receiver.WaitRecord(std::chrono::seconds(60));
    EXPECT_NE(record.find(";large"), std::string::npos) << record.substr(0, 200);
    EXPECT_LT(VmHwmKb() - before, GrowthBoundKb) << "KiB";
    const std::string received = GetTempDir() + "/large.bin";
    EXPECT_TRUE(ReadFile(received) == ReadFile(path)) << "contents differ";
    fs::remove(received);
  }
}

// A file that shrinks while its frame is written: the sender's lines as for
// a payload that cannot be built, a payload that the receiver drops, and the
// connection goes on with the next frame.
TEST(LargeSend, FileThatShrinksWhileSentIsRefused) {
  OpenTestLog();
  const std::string path = RandomFile("shrinks.bin", 32u << 20, 32);
  LocalNode sender(0);
  RawListener listener;
  const std::string port = std::to_string(listener.Port());
  ASSERT_NE(sender.host.DoSendMessage(port.c_str(), "127.0.0.1", (path + "|;shrinks").c_str(), false,
                                      MessageTag, false),
            InvalidMessageId);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  // The header and the first bytes are out: the rest waits for this reader.
  char first[HeaderSize + 4096];
  ASSERT_TRUE(ReadAll(accepted, first, sizeof first));
  ASSERT_EQ(::truncate(path.c_str(), 1u << 20), 0);
  for (std::size_t i = 0; i < HeaderSize; ++i) first[i] = static_cast<char>(first[i] ^ HeaderMask);
  std::string payload(std::stoul(std::string(first + TagSize, HeaderSize - TagSize)), '\0');
  std::memcpy(payload.data(), first + HeaderSize, sizeof first - HeaderSize);
  ASSERT_TRUE(ReadAll(accepted, payload.data() + sizeof first - HeaderSize,
                      payload.size() - (sizeof first - HeaderSize)));
  EXPECT_TRUE(WaitForLog("Error writing file: different sizes! Name " + path));
  EXPECT_TRUE(WaitForLog("Error occured while processing send message Address: 127.0.0.1:" + port));
  EXPECT_EQ(DeserializeMessage(payload), nullptr);
  EXPECT_EQ(fs::exists(GetTempDir() + "/shrinks.bin"), false);

  ASSERT_NE(sender.host.DoSendMessage(port.c_str(), "127.0.0.1", ";after", false, MessageTag, false),
            InvalidMessageId);
  std::string tag;
  ASSERT_TRUE(ReadFrame(accepted, tag, payload));
  const auto after = DeserializeMessage(payload);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Body(), "after");
  ::close(accepted);
}

}  // namespace
}  // namespace transport::test
