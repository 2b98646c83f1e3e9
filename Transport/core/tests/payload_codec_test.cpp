/*
 * Tests the payload codec end to end. SerializeMessage compresses a text of time, body length,
 * body and a list of quoted names and sizes followed by the file bytes. SerializeFrame puts a
 * 20-byte header in front of it. DeserializeMessage inflates a payload, writes the files into the
 * temp directory under cleaned names and returns the message. Each test gets its own source and
 * receive directories and log, set as temp dir and log path in SetUp with compression level 1, so
 * directory listings and log lines belong to that test alone. The memory tests measure peak
 * resident growth through /proc.
 */
#include "codec/payload_codec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "frame/frame_header.hpp"
#include "log/log.hpp"
#include "files/temp_dir.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

// A version-4 UUID in lower-case hex, followed by the original extension, which is captured.
const std::regex UuidName(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}(\..*))");

std::string InflateAll(std::string_view member) {
  bool atEnd = false;
  // The end flag confirms the gzip member was read to its end, so truncated output fails here.
  std::string out = test::Inflate(member, nullptr, &atEnd);
  EXPECT_TRUE(atEnd);
  return out;
}

class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    src_ = test::MakeDir(name + "-src");
    recv_ = test::MakeDir(name + "-recv");
    log_ = test::TestDir() + "/" + name + ".log";
    SetTempDir(recv_);
    SetLogPath(log_);
    SetCompressionLevel(1);
  }
  void TearDown() override { CloseLog(); }

  std::string File(const std::string& name, std::string_view bytes) {
    const std::string path = src_ + "/" + name;
    test::WriteFile(path, bytes);
    return path;
  }
  // Log lines without their time prefix (the empty line of CloseLog excluded).
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const std::string& line : test::LogLines(log_)) {
      // 21 characters is the time prefix "YYYY-Mon-DD hh:mm:ss ". Lines of that length or shorter,
      // such as the empty one CloseLog writes, are skipped.
      if (line.size() > 21) texts.push_back(line.substr(21));
    }
    return texts;
  }
  std::shared_ptr<Message> RoundTrip(const std::string& text, FileSink sink = FileSink::Disk) {
    const auto sent = Message::CreateOutgoing({"h", 1}, text, false);
    const auto received = DeserializeMessage(SerializeMessage(sent), sink);
    EXPECT_TRUE(received);
    if (received) {
      EXPECT_EQ(received->Body(), sent->Body());
      EXPECT_EQ(received->Time(), sent->Time());
      // The payload carries no sender address or id, so a decoded message has the zero address and
      // InvalidMessageId.
      EXPECT_EQ(received->Address(), PeerAddress("0.0.0.0", 0));
      EXPECT_EQ(received->Id(), InvalidMessageId);
    }
    return received;
  }
  std::string src_, recv_, log_;
};

TEST_F(PayloadTest, PayloadTextWithoutFiles) {
  const auto message = Message::CreateDecoded({"h", 1}, {2022, 12, 8, 12, 48, 13}, "", {});
  // A length of 0 gives an empty body line. The body "a\nb c\n" is 6 bytes and goes out raw,
  // followed by its own "\n" and the file count.
  EXPECT_EQ(InflateAll(SerializeMessage(message)), "20221208T124813\n0\n\n0\n");
  const auto body = Message::CreateDecoded({"h", 1}, {2022, 12, 8, 12, 48, 13}, "a\nb c\n", {});
  EXPECT_EQ(InflateAll(SerializeMessage(body)), "20221208T124813\n6\na\nb c\n\n0\n");
}

TEST_F(PayloadTest, FrameIsHeaderAndPayload) {
  const auto message = Message::CreateOutgoing({"h", 1}, File("a.txt", "abc") + "|;body", false);
  const std::string frame = SerializeFrame(TechTag, message);
  // The header encodes the tag and the payload size, which is the frame size minus 20.
  const auto header = EncodeHeader(TechTag, static_cast<std::uint32_t>(frame.size() - 20));
  EXPECT_EQ(frame.substr(0, 20), std::string(header.data(), 20));
  // The payload part is compared after inflation, as text.
  EXPECT_EQ(InflateAll(std::string_view(frame).substr(20)), InflateAll(SerializeMessage(message)));
}

TEST_F(PayloadTest, FilesArriveUnderTheirNames) {
  const std::string big(3u << 20, 'q');
  const auto received = RoundTrip(File("a b&\"c\".txt", "quoted") + "|" + File("empty.bin", "") + "|" +
                                  File("big.bin", big) + "|;two\nlines\0|;x");
  ASSERT_TRUE(received);
  ASSERT_EQ(received->Files().size(), 3u);
  EXPECT_EQ(received->File(0), recv_ + "/a b&\"c\".txt");
  EXPECT_EQ(received->File(1), recv_ + "/empty.bin");
  EXPECT_EQ(test::ReadFile(received->File(0)), "quoted");
  EXPECT_TRUE(std::filesystem::is_regular_file(received->File(1)));
  EXPECT_EQ(std::filesystem::file_size(received->File(1)), 0u);
  // The 3 MiB file arrives whole. The empty file still exists with size 0.
  EXPECT_EQ(test::ReadFile(received->File(2)), big);
  EXPECT_EQ(test::ListDir(recv_), (std::vector<std::string>{"a b&\"c\".txt", "big.bin", "empty.bin"}));
}

TEST_F(PayloadTest, TableFilesGetAUuidStemPerMessage) {
  const std::string text = File("TABLE.DBF", "d") + "|" + File("TABLE.FPT", "f") + "|" +
                           File("table.dbf", "d2") + "|" + File("TABLE.fpt", "f2") + "|" +
                           File("report.DBF2", "r") + "|" + File("dbf", "n") + "|;t";
  const auto first = RoundTrip(text);
  const auto second = RoundTrip(text);
  ASSERT_TRUE(first && second);
  auto name = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
  std::vector<std::string> stems;
  // Only the four table files are checked here. A .DBF and a .FPT share a stem only when their
  // stems match exactly, case included, and the extension keeps its case.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string n = name(first->File(i));
    ASSERT_TRUE(std::regex_match(n, UuidName)) << n;
    stems.push_back(n.substr(0, 36));
  }
  EXPECT_EQ(name(first->File(3)).substr(36), ".fpt");
  EXPECT_EQ(name(first->File(0)).substr(36), ".DBF");
  EXPECT_EQ(name(first->File(1)).substr(36), ".FPT");
  EXPECT_EQ(stems[0], stems[1]);  // TABLE.DBF and TABLE.FPT
  EXPECT_NE(stems[2], stems[3]);  // table.dbf and TABLE.fpt: stems differ in case
  EXPECT_NE(stems[0], stems[2]);
  // A longer extension, or a name that is only "dbf", keeps its name.
  EXPECT_EQ(name(first->File(4)), "report.DBF2");
  EXPECT_EQ(name(first->File(5)), "dbf");
  EXPECT_NE(name(second->File(0)), name(first->File(0)));  // never reused across messages
  EXPECT_EQ(test::ReadFile(first->File(3)), "f2");
}

TEST_F(PayloadTest, SameNameTwiceLaterWins) {
  const std::string dir2 = test::MakeDir("other");
  test::WriteFile(dir2 + "/same.txt", "second");
  // Both sources have the base name same.txt, so both entries point at one path and the later
  // file's bytes are the ones kept.
  const auto received = RoundTrip(File("same.txt", "first") + "|" + dir2 + "/same.txt|;x");
  ASSERT_TRUE(received);
  EXPECT_EQ(received->File(0), received->File(1));
  EXPECT_EQ(test::ReadFile(received->File(0)), "second");
}

TEST_F(PayloadTest, TargetThatIsADirectoryLeavesAnEmptyEntry) {
  std::filesystem::create_directory(recv_ + "/busy.txt");
  const auto received = RoundTrip(File("busy.txt", "lost") + "|" + File("next.txt", "kept") + "|;x");
  ASSERT_TRUE(received);
  // The directory blocks the write: the entry becomes empty and one line is logged, while next.txt
  // still gets its own bytes.
  EXPECT_EQ(received->File(0), "");
  EXPECT_EQ(test::ReadFile(received->File(1)), "kept");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Logging started.",
                                                  "Error occured when try to open file to write!"}));
}

TEST_F(PayloadTest, PlantedLinkIsReplacedNotFollowed) {
  const std::string victim = test::TestDir() + "/victim.txt";
  test::WriteFile(victim, "precious");
  std::filesystem::create_symlink(victim, recv_ + "/report.txt");
  const auto received = RoundTrip(File("report.txt", "from peer") + "|;x");
  ASSERT_TRUE(received);
  EXPECT_EQ(test::ReadFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(recv_ + "/report.txt"));
  // The planted link is replaced by a regular file with the received bytes, so the victim is
  // untouched.
  EXPECT_EQ(test::ReadFile(recv_ + "/report.txt"), "from peer");
}

TEST_F(PayloadTest, MissingTempDirIsRecreated) {
  const std::string gone = test::TestDir() + "/gone";
  SetTempDir(gone);
  const auto received = RoundTrip(File("a.txt", "a") + "|;x");
  ASSERT_TRUE(received);
  EXPECT_EQ(test::ReadFile(gone + "/a.txt"), "a");
  // The expected log shows one failed open before the file lands in the recreated directory.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Logging started.",
                                                  "Error occured when try to open file to write!"}));
}

TEST_F(PayloadTest, TechnicalPayloadWritesNoFiles) {
  const auto received = RoundTrip(File("x.txt", "data") + "|;<message/>", FileSink::Discard);
  ASSERT_TRUE(received);
  EXPECT_TRUE(test::ListDir(recv_).empty());
  EXPECT_EQ(received->Body(), "<message/>");
}

TEST_F(PayloadTest, CyrillicNamesTravelAsWindows1251) {
  const std::string name = "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.txt";  // "Отчёт.txt"
  const auto message = Message::CreateOutgoing({"h", 1}, File(name, "r") + "|;x", false);
  const std::string text = InflateAll(SerializeMessage(message));
  // The name travels in Windows-1251 between quotes, followed by its size 1, and is restored to
  // the UTF-8 name on receipt.
  EXPECT_NE(text.find("\n\"\xce\xf2\xf7\xb8\xf2.txt\"\n1\n"), std::string::npos);
  const auto received = DeserializeMessage(SerializeMessage(message));
  ASSERT_TRUE(received);
  EXPECT_EQ(received->File(0), recv_ + "/" + name);
}

struct SendFailure {
  std::string what;
  std::string path;
  std::string logLine;  // prefix of the level-1 line
  std::string error;
};

TEST_F(PayloadTest, SenderRefusals) {
  // A sparse file just over 1 GiB: refused before anything is compressed.
  const std::string huge = src_ + "/huge.bin";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate makes a sparse file of 2^30 + 1 bytes, so the case uses no real disk space.
    ASSERT_EQ(::ftruncate(fd, (1ll << 30) + 1), 0);
    ::close(fd);
  }
  const std::string dir = test::MakeDir("adir");
  const std::string newline = File("line\nfeed.txt", "x");
  const std::string accent = File("caf\xc3\xa9.txt", "x");
  const SendFailure cases[] = {
      {"missing", src_ + "/missing.txt", "File to send does not exists!",
       "Failed to check file! Filename " + src_ + "/missing.txt"},
      {"directory", dir, "Error determining size of the file: " + dir + ". Code: 21 (Is a directory)",
       "Failed after getting file size! Name: " + dir},
      {"over 1 GiB", huge, "Error writing file: different sizes! Name " + huge,
       "Failed when try to read/write file! Name: " + huge},
      // The size listed (0) differs from what the file holds.
      {"size changed", "/proc/self/status", "Error writing file: different sizes! Name /proc/self/status",
       "Failed when try to read/write file! Name: /proc/self/status"},
      {"line feed in name", newline, "File name cannot be sent in Windows-1251! Name " + src_ + "/line",
       "Failed to check file! Filename " + newline},
      {"not in Windows-1251", accent, "File name cannot be sent in Windows-1251! Name " + accent,
       "Failed to check file! Filename " + accent},
  };
  for (const SendFailure& c : cases) {
    SCOPED_TRACE(c.what);
    // With "Logging started." expected second to last, each refusal must write exactly one line
    // after it.
    SetLogPath(log_);  // a fresh "Logging started." as a marker
    const auto message = Message::CreateOutgoing({"h", 1}, c.path + "|;x", false);
    try {
      SerializeMessage(message);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // The exception text and the last log line are checked separately: the first carries the
    // failed step, the second the cause.
    const auto texts = LogTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Logging started.");
    EXPECT_EQ(texts.back().substr(0, c.logLine.size()), c.logLine);
  }
}

TEST_F(PayloadTest, LevelThatZlibRejectsThrowsWithoutALine) {
  // zlib accepts levels up to 9, so 10 is refused; the level is set back to 1 for the tests that
  // follow.
  SetCompressionLevel(10);
  const auto message = Message::CreateOutgoing({"h", 1}, ";x", false);
  EXPECT_THROW(SerializeMessage(message), std::runtime_error);
  // The refusal throws without writing a log line.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Logging started."});
  SetCompressionLevel(1);
}

TEST_F(PayloadTest, ReceivedNameIsOneSafeComponent) {
  const struct {
    std::string wire;
    std::string disk;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"../x", "x"},
      {"..\\x", "x"},
      {"C:\\Windows\\win.ini", "win.ini"},
      {"/etc/passwd", "passwd"},
      {"dir/", ""},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"a|b", ""},
      {"a\rb", ""},
      {std::string("a\0b", 3), ""},
      {"..dbf", "..dbf"},
      {"a;b.txt", "a_b.txt"},  // ";" would split the host's record
      {"dir;x\\;;", "__"},
      {"\xcf\xf0\xe8\xe2\xe5\xf2.txt", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt"},
      {std::string(200, '\xe9'), ""},  // 400 bytes of UTF-8: longer than a name can be
  };
  for (const auto& c : cases) EXPECT_EQ(SafeReceivedName(c.wire), c.disk) << EscapeForLog(c.wire);
}

TEST_F(PayloadTest, LargeFileStreamsWithBoundedMemory) {
  // 64 MiB of zeros compresses to about 64 KiB; decoding must not hold it whole.
  const std::string path = src_ + "/zeros.bin";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A sparse 64 MiB file of zeros, so the source takes no disk space while the compressed
    // payload stays under 1 MiB.
    ASSERT_EQ(::ftruncate(fd, 64ll << 20), 0);
    ::close(fd);
  }
  const auto message = Message::CreateOutgoing({"h", 1}, path + "|;x", false);
  const std::string payload = SerializeMessage(message);
  EXPECT_LT(payload.size(), 1u << 20);
  test::WriteFile("/proc/self/clear_refs", "5");
  const long before = test::StatusKb("VmRSS");
  const auto received = DeserializeMessage(payload);
  ASSERT_TRUE(received);
  EXPECT_EQ(std::filesystem::file_size(received->File(0)), 64u << 20);
  // The received file must reach 64 MiB while peak resident size grows by less than 32 MiB, so the
  // decoder writes as it inflates.
  EXPECT_LT(test::StatusKb("VmHWM") - before, 32 * 1024) << "peak grew by more than 32 MiB";
}

TEST_F(PayloadTest, SenderHoldsLittleBeyondThePayload) {
  // Random bytes do not compress: at levels 0 and 1 the payload is as large
  // as the file, and building it must not take much more than that.
  std::string data(48u << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  // Xorshift steps fill the buffer 8 bytes at a time, so the data does not compress.
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&data[i], &x, 8);
  }
  const std::string path = File("random.bin", data);
  // The source buffer is released before measuring, so only the serializer's memory is counted.
  data = std::string();
  const auto message = Message::CreateOutgoing({"h", 1}, path + "|;x", false);
  for (int level : {0, 1}) {
    SetCompressionLevel(level);
    test::WriteFile("/proc/self/clear_refs", "5");
    const long before = test::StatusKb("VmRSS");
    std::string payload = SerializeMessage(message);
    const long grown = test::StatusKb("VmHWM") - before;
    // At these levels the payload is larger than the 48 MiB input.
    ASSERT_GT(payload.size(), 48u << 20);
    // The limit allows the payload itself, 48 MiB, plus 16 MiB for everything else the serializer
    // holds.
    EXPECT_LT(grown, 48 * 1024 + 16 * 1024) << "level " << level << ": peak grew by " << grown << " KiB";
    const auto received = DeserializeMessage(payload);
    ASSERT_TRUE(received);
    EXPECT_EQ(test::ReadFile(received->File(0)), test::ReadFile(path)) << "level " << level;
  }
}

}  // namespace
}  // namespace transport
