// Two host processes load libTransport.so with dlopen and talk over 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_process.hpp"
#include "net_test_support.hpp"
#include "peer_process.hpp"
#include "server/server.hpp"

namespace transport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True only for a non-empty string made entirely of ASCII digits.
bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "SOCKET:55:55:127.0.0.1:" port, blanks up to 64 characters.
bool IsLoopbackSocketField(const std::string& field) {
  const std::string prefix = "SOCKET:55:55:127.0.0.1:";
  // The field must be exactly 64 characters long and start with the prefix. The port runs up to
  // the first blank, or to the end of the field if no blank follows.
  if (field.size() != 64 || field.rfind(prefix, 0) != 0) return false;
  std::size_t end = field.find(' ', prefix.size());
  std::string port = field.substr(prefix.size(), end - prefix.size());
  // Passes only if the port is followed by blanks alone. Any other character after the first blank
  // fails the check.
  return IsDigits(port) && (end == std::string::npos ||
                            field.find_first_not_of(' ', end) == std::string::npos);
}

// A version-4 UUID in lower case, then the extension.
bool IsUuidName(const std::string& name, const std::string& extension) {
  // The name is the 36-character UUID followed directly by the extension, so extension ".DBF"
  // requires a name of 40 characters.
  if (name.size() != 36 + extension.size() || name.substr(36) != extension) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = name[i];
    // Hyphens sit at indexes 8, 13, 18 and 23. Every other position must hold a lower-case hex
    // digit.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : std::string("0123456789abcdef").find(c) == std::string::npos) {
      return false;
    }
  }
  return name[14] == '4' && std::string("89ab").find(name[19]) != std::string::npos;
}

// Splits a record of the fixed layout; fails the test on a layout error.
Record Parse(const std::string& text) {
  // Besides splitting the record, this pins the socket field to a loopback peer, the code field to
  // its padded fixed value, and the time to 14 digits starting with "20".
  Record r = ParseRecord(text);
  EXPECT_TRUE(IsLoopbackSocketField(r.socket)) << r.socket;
  EXPECT_EQ(r.code, "FNKCS001  ");
  EXPECT_TRUE(IsDigits(r.time) && r.time.size() == 14 && r.time.rfind("20", 0) == 0) << r.time;
  return r;
}

// Opens and closes a listener to learn a port the system just handed out. Another process may take
// that port before the test uses it.
int FreePort() {
  RawListener probe;
  return probe.Port();
}

// Seeded Mersenne Twister bytes, so the file contents are the same on every run.
std::string Random(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::mt19937 random(seed);
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

class EndToEnd : public testing::Test {
 protected:
  void Start(PeerProcess& peer, int port) {
    // The log is pointed at the peer's own file before create, so the lines about creating the
    // transport end up in that file.
    ASSERT_EQ(peer.Command(Tab({"log", peer.LogPath()})), "0");
    ASSERT_EQ(peer.Command(Tab({"create", std::to_string(port), "1"})), "ok");
  }
  PeerProcess a, b;
  const std::string portA = std::to_string(FreePort());
  const std::string portB = std::to_string(FreePort());
};

TEST_F(EndToEnd, FourSendExportsDeliverRecordsAndFiles) {
  Start(a, std::stoi(portA));
  Start(b, std::stoi(portB));
  const std::string src = a.Dir() + "/src/";
  fs::create_directories(src);
  const std::string cyrillic = "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x84\x96" "1.txt";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a b&\"c\".txt", "blanks, quotes & ampersands\n"},
      {"T.DBF", Random(70000, 1)},
      {"T.FPT", Random(3000, 2)},
      {cyrillic, "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\n"},
      {"del.bin", Random(100000, 3)},
      {"del2.bin", Random(10, 4)},
      {"empty.txt", ""},
  };
  for (const auto& [name, content] : files) WriteFile(src + name, content);

  // A send's text lists file paths separated by "|", then the body after a ";". This body itself
  // contains ";|;" and a backslash-n that arrives as a newline. The four exports return ids 0 to 3
  // in turn.
  EXPECT_EQ(a.Command(Tab({"send", portB, "127.0.0.1",
                           src + "a b&\"c\".txt|" + src + "T.DBF|" + src + "T.FPT|;hello;|;world\\nline two"})),
            "0");
  EXPECT_EQ(a.Command(Tab({"sendnw", portB, "127.0.0.1", src + cyrillic + "|" + src + "empty.txt|;second"})),
            "1");
  EXPECT_EQ(a.Command(Tab({"senddel", portB, "127.0.0.1", src + "del.bin|;third"})), "2");
  EXPECT_FALSE(fs::exists(src + "del.bin"));  // deleted once the payload was built
  EXPECT_EQ(a.Command(Tab({"senddelnw", portB, "127.0.0.1", src + "del2.bin|;fourth"})), "3");

  struct Expected {
    std::string body;
    std::vector<std::string> names;
  };
  const Expected expected[] = {
      {"hello;|;world\nline two", {"a b&\"c\".txt", "T.DBF", "T.FPT"}},
      {"second", {cyrillic, "empty.txt"}},
      {"third", {"del.bin"}},
      {"fourth", {"del2.bin"}},
  };
  std::string received;
  for (const Expected& e : expected) {
    // Each wait returns the next record, so the four records must arrive in the order they were
    // sent.
    Record r = Parse(b.Record("wait\t10000"));
    // The flag field is "1" padded to ten characters when files came with the message, and "0"
    // when none did.
    EXPECT_EQ(r.flag, "1         ");
    EXPECT_EQ(r.body, e.body);
    ASSERT_EQ(r.files.size(), e.names.size());
    for (std::size_t i = 0; i < e.names.size(); ++i) {
      const std::string& path = r.files[i];
      EXPECT_EQ(fs::path(path).parent_path(), fs::path(b.Dir()) / "TR3.TMP") << path;
      const std::string& name = e.names[i];
      // T.DBF and T.FPT are stored under UUID names that keep their extension. All other files
      // keep their own names.
      if (name == "T.DBF" || name == "T.FPT") {
        EXPECT_TRUE(IsUuidName(fs::path(path).filename().string(), name.substr(1))) << path;
      } else {
        EXPECT_EQ(fs::path(path).filename().string(), name);
      }
      std::string want;
      for (const auto& [n, content] : files) {
        if (n == name) want = content;
      }
      EXPECT_TRUE(ReadFile(path) == want) << path;
    }
    if (e.body == "hello;|;world\nline two") {
      // Both renamed files of one message share a single UUID stem.
      EXPECT_EQ(fs::path(r.files[1]).stem(), fs::path(r.files[2]).stem());
    }
    if (e.body == "third") received = r.files[0];
  }
  // The no-wait delete send removes its file later, so the removal is polled for.
  EXPECT_TRUE(Eventually([&] { return !fs::exists(src + "del2.bin"); }));
  EXPECT_TRUE(fs::exists(src + "T.DBF"));  // plain sends keep the sender's files

  // A record without files has exactly four ";" before the body.
  EXPECT_EQ(b.Command(Tab({"sendnw", portA, "127.0.0.1", ";no files"})), "0");
  std::string plain = a.Record("wait\t10000");
  Record r = Parse(plain);
  EXPECT_EQ(r.flag, "0         ");
  // With no files, the fixed fields and the four ";" take 102 characters, so the body starts at
  // offset 102.
  EXPECT_EQ(plain.substr(102), "no files");

  // The receiver sends a received file on and deletes its own copy.
  EXPECT_EQ(b.Command(Tab({"senddel", portA, "127.0.0.1", received + "|;back"})), "1");
  // Sending a received file on with senddel removes the receiver's copy. The other side still gets
  // the original content.
  EXPECT_FALSE(fs::exists(received));
  Record back = Parse(a.Record("wait\t10000"));
  ASSERT_EQ(back.files.size(), 1u);
  EXPECT_TRUE(ReadFile(back.files[0]) == files[4].second);
  // get returns an empty record once nothing is queued.
  EXPECT_EQ(a.Record("get"), "");

  EXPECT_EQ(a.Command("destroy"), "0");
  EXPECT_EQ(b.Command("destroy"), "0");
  // Each log must name the default thread count and show a connection opened and a session closed.
  // It must also end with an empty line.
  const unsigned n = DefaultThreadCount();
  for (PeerProcess* p : {&a, &b}) {
    std::string log = ReadFile(p->LogPath());
    EXPECT_EQ(log.find(" Logging started.\r\n"), 20u) << log;  // "2022-Dec-08 12:48:13"
    EXPECT_NE(log.find(" Transport created. Using " + std::to_string(n) + " services.\r\n"),
              std::string::npos);
    EXPECT_NE(log.find(" Connection opened. Address: 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find(" Session closed. Address: 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
  }
  EXPECT_NE(ReadFile(a.LogPath()).find(" Connection opened. Address: 127.0.0.1:" + portB + "\r\n"),
            std::string::npos);
}

TEST_F(EndToEnd, CheckPortQuery) {
  Start(a, std::stoi(portA));
  Start(b, std::stoi(portB));
  std::string live = a.Command(Tab({"check", portB, "127.0.0.1", "2000"}));
  EXPECT_EQ(live.substr(0, 2), "0 ");
  // The reply is the result code followed by the elapsed time. A live peer answers 0 in under 500,
  // a free port answers 1, and a time-out of 49 gives up in under 50.
  EXPECT_LT(std::stoi(live.substr(2)), 500);
  std::string closed = a.Command(Tab({"check", std::to_string(FreePort()), "127.0.0.1", "300"}));
  EXPECT_EQ(closed.substr(0, 2), "1 ");
  std::string quick = a.Command(Tab({"check", portB, "127.0.0.1", "49"}));
  EXPECT_EQ(quick.substr(0, 2), "1 ");
  EXPECT_LT(std::stoi(quick.substr(2)), 50);
  EXPECT_EQ(b.Command(Tab({"check", portA, "127.0.0.1", "2000"})).substr(0, 2), "0 ");
  // The request took an id like any send.
  EXPECT_EQ(a.Command(Tab({"sendnw", portB, "127.0.0.1", ";after queries"})), "3");
}

TEST_F(EndToEnd, QueuedMessagesSurviveDestroyAndRecreate) {
  Start(a, std::stoi(portA));
  Start(b, std::stoi(portB));
  // Waiting sends share one registered connection, so the order holds.
  for (int i = 0; i < 3; ++i) {
    a.Command(Tab({"send", portB, "127.0.0.1", ";queued " + std::to_string(i)}));
  }
  // The query travels on the same connection behind the three messages, so
  // its answer means b has queued them.
  EXPECT_EQ(a.Command(Tab({"check", portB, "127.0.0.1", "10000"})).substr(0, 2), "0 ");
  // b's destroy leaves its received records in its incoming queue. The transport created again
  // hands them out with get, oldest first.
  EXPECT_EQ(a.Command("destroy"), "0");
  EXPECT_EQ(b.Command("destroy"), "0");
  EXPECT_EQ(b.Command(Tab({"create", portB, "1"})), "ok");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Parse(b.Record("get")).body, "queued " + std::to_string(i));
  }
  EXPECT_EQ(b.Record("get"), "");
}

TEST_F(EndToEnd, PortInUseStillSends) {
  Start(b, std::stoi(portB));
  // a cannot bind the port b holds. The failure is logged, and a still sends as a client.
  Start(a, std::stoi(portB));  // taken by b
  EXPECT_NE(ReadFile(a.LogPath()).find(" Error in initialization of transport!: bind: Address already in use.\r\n"),
            std::string::npos);
  EXPECT_EQ(a.Command(Tab({"send", portB, "127.0.0.1", ";from a deaf transport"})), "0");
  EXPECT_EQ(Parse(b.Record("wait\t10000")).body, "from a deaf transport");
}

// In a network namespace with only the loopback interface, name lookups
// with AI_ADDRCONFIG find nothing: numeric hosts skip the resolver, and names
// are looked up again without that flag.
TEST(LoopbackOnly, AsyncConnectsWithoutAConfiguredAddress) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0 || access("/usr/sbin/ip", X_OK) != 0) {
    GTEST_SKIP() << "needs root, unshare and ip to make a network namespace";
  }
  // sh brings the loopback interface up in the new namespace and then execs the program given as
  // $0.
  PeerProcess peer({"/usr/bin/unshare", "-n", "/bin/sh", "-c",
                    "/usr/sbin/ip link set lo up && exec \"$0\""});
  const std::string port = "47123";  // a fresh namespace has every port free
  ASSERT_EQ(peer.Command(Tab({"log", peer.LogPath()})), "0");
  ASSERT_EQ(peer.Command(Tab({"create", port, "1"})), "ok");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    EXPECT_EQ(peer.Command(Tab({"check", port, host, "3000"})).substr(0, 2), "0 ") << host;
    peer.Command(Tab({"sendnw", port, host, ";to " + host}));
    EXPECT_EQ(Parse(peer.Record("wait\t10000")).body, "to " + host);
  }
  EXPECT_EQ(ReadFile(peer.LogPath()).find("Error resolving address!"), std::string::npos);
}

// Fields 14 and 15 of /proc/<pid>/stat are user and system CPU ticks. Reading starts after the
// last ")" because the command name may contain blanks or parentheses, so the first field read is
// field 3.
long CpuTicks(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return ticks;
}

// Out of descriptors, the listener backs off instead of spinning, and the
// level-0 line is written at most once a second.
TEST_F(EndToEnd, AcceptErrorsBackOff) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's run-time needs descriptors of its own (its memory checks
  // open pipes) and reports false errors when the process has none left.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  Start(a, std::stoi(portA));
  rlimit original{};
  ASSERT_EQ(prlimit(a.Pid(), RLIMIT_NOFILE, nullptr, &original), 0);
  // Lowers a's soft descriptor limit to 40 but keeps the hard limit, so the 100 raw connections
  // below use up every descriptor.
  rlimit low{40, original.rlim_max};
  ASSERT_EQ(prlimit(a.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 100; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    peers.back()->Connect(static_cast<std::uint16_t>(std::stoi(portA)));
  }
  // After half a second to settle, a's CPU use over the next 2 s must stay under a quarter second
  // of ticks. An accept loop that kept retrying without a pause would go over that.
  std::this_thread::sleep_for(500ms);
  const long before = CpuTicks(a.Pid());
  std::this_thread::sleep_for(2s);
  const long spent = CpuTicks(a.Pid()) - before;
  EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 4) << "CPU ticks in 2 s: " << spent;
  std::string log = ReadFile(a.LogPath());
  std::size_t lines = 0;
  for (std::size_t at = log.find("Error occured in accepting new connection!"); at != std::string::npos;
       at = log.find("Error occured in accepting new connection!", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 4u);
  EXPECT_NE(log.find("Error occured in accepting new connection!. Code: 24 (Too many open files)"),
            std::string::npos);
  // Closing the raw connections and restoring the original limit frees descriptors, so the
  // listener can accept again.
  peers.clear();
  ASSERT_EQ(prlimit(a.Pid(), RLIMIT_NOFILE, &original, nullptr), 0);
  // Accepting again once descriptors are free.
  EXPECT_EQ(a.Command(Tab({"check", portA, "127.0.0.1", "5000"})).substr(0, 2), "0 ");
}

}  // namespace
}  // namespace transport::test
