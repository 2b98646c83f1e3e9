// The list exports through the C interface (a host process) against small
// LDAP servers that misbehave on purpose (testenv/fake_ldap_server.py on
// loopback): no password in clear, every stalled case ends by the deadline
// without spinning, a huge entry stays within the message cap, and the
// texts that leave the library are in the boundary code page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "host_copy.hpp"
#include "hostile_host.hpp"

namespace fnk::tools {
namespace {

using testing::FakeLdapServer;
using testing::HostCopy;
using testing::HostRun;
using testing::kDeadlineMs;
using testing::kPasswordHex;
using testing::kUsersOfDefault;
using testing::kUsersOfDomain;
using testing::Parse;
using testing::ReadFile;
using testing::Result;
using testing::TempFolder;
using testing::UnderAddressSanitizer;
using testing::WriteFile;

// The texts of the "_A" files of a folder: trace files and result copies.
std::string TraceTexts(const std::string& folder) {
  std::string texts;
  for (const std::string& name : testenv::FileNames(folder)) {
    if (name.rfind("_A", 0) == 0) texts += ReadFile(folder + "/" + name);
  }
  return texts;
}

// A port on loopback that nobody listens on.
std::string ClosedPort() { return "1"; }

TEST(HostileServer, NoPasswordCrossesAConnectionWithoutTls) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {"--entries", "2"});
  ASSERT_TRUE(server.Ready());
  struct Case {
    std::string name, uri;
    bool start_tls;
    const char* status;
  } cases[] = {
      // The first server is down and the list falls over to one without TLS.
      {"mixed list", "ldaps://127.0.0.1:" + ClosedPort() + " " + server.Uri(), false, "11"},
      {"mixed list with StartTLS", "ldaps://127.0.0.1:" + ClosedPort() + " " + server.Uri(), true, "11"},
      {"plain ldap", server.Uri(), false, "11"},
      {"StartTLS", server.Uri(), true, "0"},
      {"ldaps", server.LdapsUri(), false, "0"},
      {"ldaps list, first down", "ldaps://127.0.0.1:" + ClosedPort() + " " + server.LdapsUri(), false, "0"},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    HostRun host(temp, server, c.uri);
    if (c.start_tls) host.Set("FNKTOOLS_LDAP_STARTTLS", "1");
    Result r = host.Run1(kUsersOfDefault);
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  const std::string binds = server.Binds();
  EXPECT_EQ(binds.find("tls=no"), std::string::npos) << binds;
  EXPECT_NE(binds.find(std::string("tls=yes dn=CN=tester,DC=fake,DC=test password=") + kPasswordHex),
            std::string::npos)
      << binds;
}

TEST(HostileServer, EmptyAndFifoPasswordFilesAreRefused) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {});
  ASSERT_TRUE(server.Ready());
  for (const char* content : {"\n", "\r\n", ""}) {
    TempFolder temp;
    HostRun host(temp, server, server.LdapsUri());
    WriteFile(host.PasswordFile(), content);
    EXPECT_EQ(host.Run1(kUsersOfDefault).status, "11");
  }
  TempFolder temp;
  HostRun host(temp, server, server.LdapsUri());
  std::remove(host.PasswordFile().c_str());
  ASSERT_EQ(mkfifo(host.PasswordFile().c_str(), 0600), 0);
  EXPECT_EQ(host.Run1(kUsersOfDefault).status, "11");  // the load does not wait for a writer
  EXPECT_LT(host.Last().seconds, 5.0);
  EXPECT_EQ(server.Binds(), "");
}

// Every stalled case answers by the deadline with "12" (a search that was
// cut keeps its lines) and waits without spinning a processor.
TEST(HostileServer, StalledServersEndByTheDeadlineWithoutSpinning) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    bool ldaps;
    const char* status;
    bool waits;  // the server makes the client wait (the processor check applies)
  } cases[] = {
      {"TLS handshake never answered", {"--stall-tls"}, true, "12", true},
      {"one row every 0.4 s, never done", {"--mode", "trickle", "--interval", "0.4"}, true, "12", true},
      {"half an entry, then silence", {"--mode", "half-entry"}, true, "12", true},
      {"the same page again and again", {"--mode", "repeat-cookie"}, true, "12", false},
      {"empty pages without end", {"--mode", "empty-pages"}, true, "12", false},
  };
  for (const Case& c : cases) {
    TempFolder state;
    FakeLdapServer server(state.Path(), c.options);
    ASSERT_TRUE(server.Ready()) << c.name;
    TempFolder temp;
    HostRun host(temp, server, c.ldaps ? server.LdapsUri() : server.Uri());
    host.Set("FNKTOOLS_DOMAIN", "fake.test");  // the open itself meets the stall
    Result r = host.Run1(kUsersOfDomain);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_LT(host.Last().seconds, kDeadlineMs / 1000.0 + 4.0) << c.name;  // start-up slack on a busy machine
    if (c.waits) {
      EXPECT_LT(host.Last().cpu_seconds, 0.05 * host.Last().seconds + 0.5) << c.name;  // 0.5 s: start-up
    }
    if (c.name.find("0.4 s") != std::string::npos) {
      EXPECT_GE(r.count, 2u) << "the lines before the deadline are kept";
      const std::string lines = ReadFile(r.path);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(r.count));
    }
  }
}

// The message cap ends a search whose entry is larger ("12") before it is
// read; an entry below it is read with no value copied whole, so the run
// fits an address space of what the host has mapped and 40 MiB more.
TEST(HostileServer, HugeEntriesStayWithinTheMessageCap) {
  struct Case {
    std::string name;
    int bytes;
    std::string max_message;
    const char* status;
  } cases[] = {
      {"64 MiB description, default cap", 64 << 20, "", "12"},
      {"14 MiB description, default cap", 14 << 20, "", "0"},
      {"1 MiB description, 512 KiB cap", 1 << 20, "524288", "12"},
  };
  for (const Case& c : cases) {
    TempFolder state;
    FakeLdapServer server(state.Path(), {"--mode", "huge", "--huge-bytes", std::to_string(c.bytes)});
    ASSERT_TRUE(server.Ready()) << c.name;
    TempFolder temp;
    HostRun host(temp, server, server.LdapsUri());
    // The server (Python, TLS) may take over a second for 14 MiB on a busy machine.
    host.Set("FNKTOOLS_TIMEOUT_MS", "10000");
    host.Set("FNKTOOLS_DEADLINE_MS", "30000");
    if (!c.max_message.empty()) host.Set("FNKTOOLS_MAX_MESSAGE_BYTES", c.max_message);
    std::vector<std::vector<std::string>> steps;
    if (!UnderAddressSanitizer()) steps.push_back({"limit-as-extra", "40"});
    steps.push_back(kUsersOfDomain);
    auto results = host.Run(steps);
    ASSERT_EQ(results.size(), 1u) << c.name << ": " << host.Last().out;
    Result r = Parse(results[0]);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (std::string(c.status) == "0") {
      const std::string line = ReadFile(r.path);
      EXPECT_NE(line.find("{{" + std::string(519, 'd') + "}}"), std::string::npos) << c.name;
      EXPECT_LT(line.size(), 2000u) << c.name;
    }
  }
}

// With FNK_CODEPAGE=CP1251 and a temporary folder with Cyrillic letters,
// the returned path (CP1251) names the file, and the trace is CP1251 too.
TEST(HostileServer, Cp1251PathsAndTraceWithACyrillicTemporaryFolder) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {"--entries", "2"});
  ASSERT_TRUE(server.Ready());
  TempFolder base;
  const std::string folder_utf8 = base.Path() + "/\xD0\x9E\xD1\x82\xD1\x87\xD0\xB5\xD1\x82\xD1\x8B";  // "Отчеты"
  const std::string folder_cp1251 = base.Path() + "/\xCE\xF2\xF7\xE5\xF2\xFB";
  ASSERT_EQ(mkdir(folder_utf8.c_str(), 0700), 0);
  HostCopy program;
  program.TraceOn();

  HostRun host(base, server, server.LdapsUri());
  host.Set("TMPDIR", folder_utf8);
  host.Set("FNK_CODEPAGE", "CP1251");
  auto results = host.Run({kUsersOfDomain}, program.Path());
  ASSERT_EQ(results.size(), 1u);
  Result r = Parse(results[0]);
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 2u);
  ASSERT_EQ(r.path.rfind(folder_cp1251 + "/", 0), 0u) << r.path;
  const std::string lines = ReadFile(folder_utf8 + r.path.substr(folder_cp1251.size()));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);

  // The trace files ("_A...") name the folder in CP1251 and never in UTF-8.
  const std::string traces = TraceTexts(folder_utf8);
  EXPECT_NE(traces.find("File copy from [" + folder_cp1251 + "/"), std::string::npos) << traces;
  EXPECT_NE(traces.find("Output parameter - {{0}}{{" + folder_cp1251 + "/"), std::string::npos);
  EXPECT_EQ(traces.find("\xD0\x9E\xD1\x82"), std::string::npos) << "a UTF-8 name in the trace";
}

// Why "11" or "12" came is in the trace, and so is an unknown FNK_CODEPAGE.
TEST(HostileServer, DirectoryErrorsAndUnknownCodePageInTheTrace) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {});
  ASSERT_TRUE(server.Ready());
  HostCopy program;
  program.TraceOn();
  TempFolder temp;
  HostRun host(temp, server, "ldaps://127.0.0.1:1 " + server.Uri());
  host.Set("FNK_CODEPAGE", "koi8-r");
  EXPECT_EQ(Parse(host.Run({kUsersOfDefault}, program.Path()).at(0)).status, "11");
  const std::string traces = TraceTexts(temp.Path());
  EXPECT_NE(traces.find("Directory error - FNKTOOLS_LDAP_URI mixes ldaps:// and ldap://"), std::string::npos)
      << traces;
  EXPECT_NE(traces.find("Unknown FNK_CODEPAGE value [koi8-r]"), std::string::npos) << traces;
}

}  // namespace
}  // namespace fnk::tools
