// Payloads made while they are sent: the same bytes as in memory.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "codec/block_deflate.hpp"
#include "codec/gzip_writer.hpp"
#include "log/log.hpp"
#include "codec/payload_codec.hpp"
#include "codec/spill_file.hpp"
#include "files/temp_dir.hpp"
#include "decode_test_fixture.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

std::string RandomWords(std::size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t x = gen();
    std::memcpy(&bytes[i], &x, 8);
  }
  return bytes;
}

// Every byte a source makes, read as a connection would send it.
std::string Drain(PayloadSource& source) {
  std::string out;
  for (PayloadSource::Piece piece = source.Next(); piece.size > 0; piece = source.Next()) {
    if (piece.fd < 0) {
      out.append(piece.data, piece.size);
      continue;
    }
    std::string bytes(piece.size, '\0');
    EXPECT_EQ(::pread(piece.fd, bytes.data(), bytes.size(), static_cast<off_t>(piece.offset)),
              static_cast<ssize_t>(bytes.size()));
    out += bytes;
  }
  return out;
}

struct BlockWorkers {
  explicit BlockWorkers(unsigned n) { SetGzipWorkers(n); }
  ~BlockWorkers() { SetGzipWorkers(0); }
};

class SourceTest : public test::DecodeTest {
 protected:
  void SetUp() override {
    DecodeTest::SetUp();
    src_ = test::MakeDir(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-src");
    SetLogPath(log_);
  }
  void TearDown() override {
    DecodeTest::TearDown();
    SetCompressionLevel(1);
  }
  std::string File(const std::string& name, std::string_view bytes) {
    const std::string path = src_ + "/" + name;
    test::WriteFile(path, bytes);
    return path;
  }
  std::shared_ptr<Message> Outgoing(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += path + "|";
    return Message::CreateOutgoing({"h", 1}, text + ";body\nwith a line feed", false);
  }
  std::string src_;
  BlockWorkers workers_{2};
};

TEST_F(SourceTest, StoredPayloadIsTheInMemoryEncoding) {
  SetCompressionLevel(0);
  const std::uint64_t block = 256u << 10;
  const struct {
    const char* what;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"just at the block mode's size", {(4u << 20) - 10}},
      {"a last block under one stored block", {5u << 20, 100}},
      {"stored blocks of exactly 65535", {(4u << 20) + 65535 - 50}},
      {"empty files between and after", {0, 3 * block + 7, 0, (4u << 20) + 1, 0}},
      {"many block boundaries", {block - 1, block + 1, 65535, 65536, (4u << 20) + 12345}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (std::size_t size : c.sizes) {
      ++n;
      paths.push_back(File("f" + std::to_string(n) + ".bin", RandomWords(size, static_cast<unsigned>(n))));
    }
    const auto message = Outgoing(paths);
    const std::string expected = SerializeMessage(message);
    EncodedPayload payload = EncodePayload(message);
    ASSERT_TRUE(payload.source);
    EXPECT_EQ(payload.Size(), expected.size());
    const std::string sent = Drain(*payload.source);
    EXPECT_FALSE(payload.source->Refused());
    ASSERT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(sent == expected) << "bytes differ";
  }
  // Under the block mode's size a level-0 payload stays in memory.
  EncodedPayload small = EncodePayload(Outgoing({File("small.bin", RandomWords(1u << 20, 9))}));
  EXPECT_FALSE(small.source);
  EXPECT_EQ(small.bytes, SerializeMessage(Outgoing({src_ + "/small.bin"})));
}

// A file that changes after its size was listed, while the frame is already
// under way: the lines of the in-memory encoder, and a payload that the
// receiver drops without leaving a file. A file whose name goes away or
// leads to another file by then (a deleting send, a host that writes its
// next file under the same name) is sent as it was when the payload was made.
TEST_F(SourceTest, StoredPayloadSendsTheFilesAsTheyWereOrRefusesThem) {
  SetCompressionLevel(0);
  const std::string data = RandomWords(5u << 20, 3);
  const std::string changed = RandomWords(5u << 20, 4);
  const struct {
    const char* what;
    std::function<void(const std::string& path)> change;
    std::string line;  // empty: sent whole as it was
  } cases[] = {
      {"shrinks", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1u << 20), 0); },
       "Error writing file: different sizes! Name "},
      {"grows", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), (5u << 20) + 1), 0); },
       "Error writing file: different sizes! Name "},
      {"is rewritten in place, same size",
       [&changed](const std::string& p) {
         // File times move with the kernel's clock tick.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
         ::close(fd);
       },
       "Error writing file: different sizes! Name "},
      {"is removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }, ""},
      {"is replaced under its name",
       [this, &changed](const std::string& p) {
         const std::string next = File("next.bin", changed);
         ASSERT_EQ(::rename(next.c_str(), p.c_str()), 0);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = File("changing.bin", data);
    const std::string other = File("other.txt", "other");
    EncodedPayload payload = EncodePayload(Outgoing({other, path}));
    ASSERT_TRUE(payload.source);
    c.change(path);
    SetLogPath(log_);
    const std::string sent = Drain(*payload.source);
    EXPECT_EQ(sent.size(), payload.Size());
    if (!c.line.empty()) {
      EXPECT_TRUE(payload.source->Refused());
      EXPECT_EQ(LogTexts().back(), c.line + path);
      EXPECT_EQ(DeserializeMessage(sent), nullptr);
      EXPECT_EQ(test::ListDir(recv_), std::vector<std::string>{});
      continue;
    }
    EXPECT_FALSE(payload.source->Refused());
    EXPECT_EQ(LogTexts().back(), "Logging started.");
    const auto received = DeserializeMessage(sent);
    ASSERT_TRUE(received);
    ASSERT_EQ(received->Files().size(), 2u);
    EXPECT_TRUE(test::ReadFile(received->File(1)) == data) << "bytes differ";
    std::filesystem::remove(received->File(0));
    std::filesystem::remove(received->File(1));
  }
}

// Compressed output past the memory bound goes to an unnamed file that no
// one sees in the temporary folder, and holds the in-memory bytes.
TEST_F(SourceTest, SpillFileIsNeverVisibleByName) {
  SetCompressionLevel(1);
  const std::string path = File("random.bin", RandomWords(SpillFile::MemoryBytes + (4u << 20), 5));
  const auto message = Outgoing({path});
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, recv_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  EncodedPayload payload = EncodePayload(message);
  ASSERT_TRUE(payload.source);
  auto* spill = dynamic_cast<SpillFile*>(payload.source.get());
  ASSERT_NE(spill, nullptr);
  EXPECT_TRUE(payload.bytes.empty());
  EXPECT_EQ(test::ListDir(recv_), std::vector<std::string>{});
  char events[4096];
  EXPECT_EQ(::read(watch, events, sizeof events), -1) << "a name appeared in the temporary folder";
  ::close(watch);
  const std::string link = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(spill->Fd()));
  EXPECT_EQ(link.substr(0, recv_.size()), recv_);
  EXPECT_NE(link.find("(deleted)"), std::string::npos) << link;
  EXPECT_TRUE(Drain(*payload.source) == SerializeMessage(message)) << "bytes differ";
}

// A spill file that cannot be written (here: past the file size limit) fails
// the payload with a log line instead of sending a cut one.
TEST_F(SourceTest, ASpillThatCannotBeWrittenFailsThePayload) {
  SetCompressionLevel(1);
  const auto message = Outgoing({File("random.bin", RandomWords(SpillFile::MemoryBytes + (4u << 20), 6))});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1u << 20, 1u << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      EncodePayload(message);
    } catch (const std::exception&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the payload was made although its spill file could not be written";
  // The spill's own line, then the file's as for any file that cannot be copied.
  const std::vector<std::string> log = LogTexts();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "Error writing the payload to a temporary file!. Code: 27 (File too large)");
  EXPECT_EQ(log[2], "Error reading out file! " + src_ + "/random.bin");
  EXPECT_EQ(test::ListDir(recv_), std::vector<std::string>{});
}

TEST_F(SourceTest, GzipWriterSpillsTheSameBytes) {
  const struct {
    int level;
    std::size_t size;
  } cases[] = {{1, 1u << 20}, {6, 1u << 20}, {0, 5u << 20}, {1, 6u << 20},
               {2, 6u << 20}, {3, 6u << 20}, {9, 5u << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", " + std::to_string(c.size) + " bytes");
    const std::string input = RandomWords(c.size / 2, c.level) + test::RandomText(c.size / 2, 7);
    auto encode = [&](SpillFile* spill) {
      GzipWriter writer(c.level);
      writer.ExpectInput(10);
      writer.Write("head line\n");
      if (spill != nullptr) writer.SpillTo(spill, 64u << 10);
      writer.ExpectInput(input.size());
      for (std::size_t at = 0; at < input.size(); at += 100000) writer.Write(input.substr(at, 100000));
      EXPECT_TRUE(writer.Finish());
      return writer.TakeOutput();
    };
    const std::string expected = encode(nullptr);
    SpillFile spill;
    const std::string rest = encode(&spill);
    EXPECT_GT(spill.Size(), 0u);
    EXPECT_LT(rest.size(), 64u << 10);
    EXPECT_TRUE(Drain(spill) + rest == expected) << "bytes differ";
  }
}

// Output that the first blocks show will pass twice the memory bound goes
// to the file before it fills memory; output that will stay small does not.
TEST_F(SourceTest, GzipWriterSpillsEarlyOnlyWhatWillNotFit) {
  BlockWorkers workers(4);
  const std::size_t memory = 8u << 20;
  const struct {
    const char* kind;
    std::string input;
    bool spills;
  } cases[] = {
      {"random", RandomWords(32u << 20, 3), true},
      {"repetitive text", std::string(32u << 20, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    SpillFile spill;
    GzipWriter writer(1);
    writer.SpillTo(&spill, memory);
    writer.ExpectInput(c.input.size());
    std::size_t heldAtFirstSpill = 0;
    for (std::size_t at = 0; at < c.input.size(); at += 256u << 10) {
      ASSERT_TRUE(writer.Write(c.input.substr(at, 256u << 10)));
      if (heldAtFirstSpill == 0 && spill.Size() > 0) heldAtFirstSpill = spill.Size();
    }
    ASSERT_TRUE(writer.Finish());
    const std::string rest = writer.TakeOutput();
    EXPECT_EQ(spill.Size() > 0, c.spills);
    if (c.spills) {
      EXPECT_LT(heldAtFirstSpill, memory);
    }
    bool failed = true;
    EXPECT_TRUE(test::Inflate(Drain(spill) + rest, &failed) == c.input);
    EXPECT_FALSE(failed);
  }
}

}  // namespace
}  // namespace transport
