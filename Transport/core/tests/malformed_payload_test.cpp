// Payloads no conforming sender produces: the decode stays bounded, logs,
// and leaves no file behind for a dropped payload.
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "codec/payload_codec.hpp"
#include "files/temp_dir.hpp"
#include "decode_test_fixture.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

// The time line, 15 characters plus its newline, that starts every hand-built payload.
const std::string Time = "20221208T124813\n";
// The last line logged whenever the decoder gives up on a stream it cannot read to the end.
const std::string Dropped = "Incoming message dropped: its compressed stream is corrupt or truncated!";

using MalformedTest = test::DecodeTest;

struct DropCase {
  std::string what;
  // The expected lines hold only level-1 text, because the loop lowers LogLevel to 1 after each
  // open.
  std::string payload;  // gzip member
  std::vector<std::string> lines;  // after "Logging started."
};

// Compression level 1, to keep the large cases quick to build.
std::string Gz(const std::string& text) { return test::Gzip(text, 1); }

std::string Corrupt(std::string member, std::size_t fromEnd) {
  // XOR with 0x55 flips four bits of one byte counted from the end. In a gzip member the last 8
  // bytes are the CRC-32 followed by the 4-byte input size, so 8 hits the CRC and 1 hits the top
  // byte of the size.
  member[member.size() - fromEnd] = static_cast<char>(member[member.size() - fromEnd] ^ 0x55);
  return member;
}

TEST_F(MalformedTest, DroppedPayloadsLeaveNothing) {
  // Body "b" and two 4-byte files, a.txt and b.txt, whose contents "aaaabbbb" follow the list of
  // names and sizes.
  const std::string good = Time + "1\nb\n2\n\"a.txt\"\n4\n\"b.txt\"\n4\naaaabbbb";
  const std::string goodGz = Gz(good);
  const DropCase cases[] = {
      {"truncated", goodGz.substr(0, goodGz.size() - 6), {"Error occured in decompressing stream! ", Dropped}},
      {"crc", Corrupt(goodGz, 8), {"Error occured in decompressing stream! ", Dropped}},
      {"isize", Corrupt(goodGz, 1), {"Error occured in decompressing stream! ", Dropped}},
      {"trailing junk", goodGz + "junk", {"Error occured in decompressing stream! ", Dropped}},
      {"short contents", Gz(Time + "1\nb\n2\n\"a.txt\"\n4\n\"b.txt\"\n4\naaaabb"),
       {"Error when writing file: writed less then received size! b.txt to " + recv_ + "/b.txt", Dropped}},
      {"count 4294967295", Gz(Time + "1\nb\n4294967295\n"),
       {"Incoming message dropped: too many files! Count 4294967295"}},
      {"count 4294967296", Gz(Time + "1\nb\n4294967296\n"),
       {"Error in stream after reading file names/sizes!", Dropped}},
      {"body length 4294967295", Gz(Time + "4294967295\nb\n0\n"),
       {"Incoming message dropped: body length over the limit! Length 4294967295"}},
      {"size 2^64-1", Gz(Time + "1\nb\n1\n\"a\"\n18446744073709551615\n"),
       {"Incoming message dropped: file size over the limit! Size 18446744073709551615"}},
      {"size 2^30+1", Gz(Time + "1\nb\n1\n\"a\"\n1073741825\n"),
       {"Incoming message dropped: file size over the limit! Size 1073741825"}},
      {"negative body length", Gz(Time + "-1\nb\n0\n"),
       {"Error in stream after reading message body!", "Error in stream after reading file names/sizes!",
        Dropped}},
      {"plus sign", Gz(Time + "1\nb\n+1\n\"a\"\n1\nx"),
       {"Error in stream after reading file names/sizes!", Dropped}},
      {"time line without end", Gz("20221208T124813"),
       {"Error in stream after reading datetime!", "Error in stream after reading message body!",
        "Error in stream after reading file names/sizes!", Dropped}},
      {"name line bomb", Gz(Time + "1\nb\n1\n\"" + std::string(10u << 20, 'n')),
       {"Error in stream after reading file names/sizes!", Dropped}},
      {"no file count", Gz(Time + "1\nb\n"),
       {"Error in stream after reading file names/sizes!", Dropped}},
  };
  // Each case reopens the log so that its lines start with "Logging started.", then closes and
  // removes it at the end, so no case sees another's lines.
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetLogPath(log_);
    LogLevel = 1;
    // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one, so VmHWM
    // minus the RSS read here is the peak growth during the decode, bounded at 64 MiB.
    test::WriteFile("/proc/self/clear_refs", "5");
    const long before = test::StatusKb("VmRSS");
    std::shared_ptr<Message> message;
    EXPECT_NO_THROW(message = DeserializeMessage(c.payload));
    // A dropped payload comes back as a null pointer and does not throw. The empty receive
    // directory shows that files written before the failure, such as a.txt in the short-contents
    // case, were removed.
    EXPECT_FALSE(message);
    EXPECT_LT(test::StatusKb("VmHWM") - before, 64 * 1024);
    EXPECT_TRUE(test::ListDir(recv_).empty());
    std::vector<std::string> expected{"Logging started."};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(LogTexts(), expected);
    CloseLog();
    std::filesystem::remove(log_);
  }
}

// A technical payload writes no files: its decode ends after the body, so
// what follows cannot keep it busy (a file section that inflates to
// gigabytes) or fail it.
TEST_F(MalformedTest, TechnicalPayloadsEndAfterTheBody) {
  // A body length of 4 followed by "body"; every case below differs only in what comes after it.
  const std::string head = Time + "4\nbody\n";
  const std::string withFiles = Gz(head + "1\n\"a\"\n4\nfile");
  // In order: a valid file section, a corrupt CRC, a 1 GiB size backed by a few bytes, 100000
  // files whose first name is an unterminated 10 MiB line, and no file section at all.
  const std::string cases[] = {
      withFiles,
      Corrupt(withFiles, 8),
      Gz(head + "1\n\"a\"\n1073741824\nonly a few bytes"),
      Gz(head + "100000\n\"" + std::string(10u << 20, 'n')),
      Gz(head),
  };
  for (const std::string& payload : cases) {
    // With FileSink::Discard each payload yields the body and no files, whatever follows the body.
    std::shared_ptr<Message> message = DeserializeMessage(payload, FileSink::Discard);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->Body(), "body");
    EXPECT_TRUE(message->Files().empty());
    EXPECT_TRUE(test::ListDir(recv_).empty());
  }
  // The same payload written to disk is dropped because the file is short, so it is the sink that
  // ends the read early.
  EXPECT_FALSE(DeserializeMessage(Gz(head + "1\n\"a\"\n1073741824\nonly a few bytes")));
}

TEST_F(MalformedTest, UnparsableTimeLineThrows) {
  const struct {
    std::string what;
    std::string payload;
    std::string line;
  } cases[] = {
      {"empty", "", "Error parsing date of incoming message! "},
      {"not gzip", Time + "0\n\n0\n", "Error parsing date of incoming message! "},
      {"bad time", Gz("2022-12-08 12:48\n0\n\n0\n"), "Error parsing date of incoming message! 2022-12-08 12:48"},
      {"line ends escaped", Gz("20221208\r\n0\n\n0\n"), "Error parsing date of incoming message! 20221208\\x0D"},
      {"time line bomb", Gz(std::string(20u << 20, 'A')),
       "Error parsing date of incoming message! " + std::string(64, 'A')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLogPath(log_);
    // A time line that cannot be read makes the decode throw instead of returning null, with one
    // log line that shows the line as read.
    EXPECT_THROW(DeserializeMessage(c.payload), std::runtime_error);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Logging started.", c.line}));
    CloseLog();
    std::filesystem::remove(log_);
  }
}

TEST_F(MalformedTest, HostileNamesStayInsideTempDir) {
  const std::vector<std::string> names = {"../x", "..\\y", "/etc/passwd", "", ".", "..",
                                          "a|b", "a\rb", "C:\\z\\..", "sub/../../w"};
  // Ten hostile names plus last.txt make 11 files. Each hostile name gets one byte ('0' for the
  // first, '1' for the second and so on), and last.txt gets 4 bytes.
  std::string text = Time + "1\nb\n" + std::to_string(names.size() + 1) + "\n";
  for (const std::string& name : names) text += "\"" + name + "\"\n1\n";
  text += "\"last.txt\"\n4\n";
  for (std::size_t i = 0; i < names.size(); ++i) text += static_cast<char>('0' + i);
  text += "last";

  const auto before = test::ListDir(test::TestDir());
  const std::string passwd = test::ReadFile("/etc/passwd");
  SetLogPath(log_);
  const auto message = DeserializeMessage(Gz(text));
  ASSERT_TRUE(message);
  // The receive directory already existed, so the log file is the only new entry.
  EXPECT_EQ(test::ListDir(test::TestDir()).size(), before.size() + 1);  // only the log is new
  EXPECT_EQ(test::ReadFile("/etc/passwd"), passwd);
  // Directory parts are stripped on either separator. Names that reduce to nothing, namely "",
  // ".", "..", "a|b", "a\rb" and "C:\z\..", give empty entries. Their bytes are still read past,
  // so /etc/passwd, the third name, stores "2".
  const std::vector<std::string> expected = {recv_ + "/x", recv_ + "/y", recv_ + "/passwd", "", "", "",
                                             "", "", "", recv_ + "/w", recv_ + "/last.txt"};
  EXPECT_EQ(message->Files(), expected);
  EXPECT_EQ(test::ReadFile(recv_ + "/x"), "0");
  EXPECT_EQ(test::ReadFile(recv_ + "/passwd"), "2");
  EXPECT_EQ(test::ReadFile(recv_ + "/last.txt"), "last");
  EXPECT_EQ(test::ListDir(recv_), (std::vector<std::string>{"last.txt", "passwd", "w", "x", "y"}));
  const auto texts = LogTexts();
  // Each of the six empty entries logs one failed open.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Error occured when try to open file to write!"), 6);
}

TEST_F(MalformedTest, FilesThatDoNotFitTheDiskAreNotWritten) {
  // 4096 files of 1 GiB each: more than the disk holds.
  std::string text = Time + "1\nb\n4096\n";
  // 4096 × 2^30 bytes = 2^42 = 4398046511104, the total named in the logged line before any byte
  // is written.
  for (int i = 0; i < 4096; ++i) text += "\"f" + std::to_string(i) + "\"\n1073741824\n";
  text += "only a little";
  SetLogPath(log_);
  EXPECT_FALSE(DeserializeMessage(Gz(text)));
  const auto texts = LogTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[1], "Not enough free space for received files! Bytes 4398046511104");
  EXPECT_EQ(texts[2], "Error occured when try to open file to write!");
  EXPECT_TRUE(test::ListDir(recv_).empty());
}

TEST_F(MalformedTest, LenientWhereTheFormatAllows) {
  // Leading blanks and zeros in numbers, an unquoted name, text after the
  // closing quote, a fraction in the time.
  const std::string text = "20221208T124813,123\n 03\nabc\n01\nplain.txt rest\n002\nxy";
  const auto message = DeserializeMessage(Gz(text));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->Body(), "abc");
  EXPECT_EQ(message->Files(), std::vector<std::string>{recv_ + "/plain.txt"});
  EXPECT_EQ(test::ReadFile(recv_ + "/plain.txt"), "xy");
  // Inside quotes an "&" takes the next byte literally: q, &" for a quote, && for one ampersand,
  // &x for x. The next bare quote closes the name, giving q"&x, and " tail" is ignored.
  const auto quoted = DeserializeMessage(Gz(Time + "0\n\n1\n  \"q&\"&&&x\" tail\n1\nz"));
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->Files(), std::vector<std::string>{recv_ + "/q\"&x"});
}

}  // namespace
}  // namespace transport
