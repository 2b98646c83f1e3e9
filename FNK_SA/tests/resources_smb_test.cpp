// The network-resource passes against real smbd/nmbd servers in namespaces
// (testenv/smb_fixture.py), run by the host program in the client namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fnk/platform/codepage.hpp"
#include "fnk/platform/profile.hpp"
#include "netns.hpp"
#include "test_folder.hpp"

namespace fnk::sa {
namespace {

using testenv::CommandResult;
using testenv::Netns;
using testenv::RunCommand;

// Names with Cyrillic letters and characters that INI files and brace lists
// treat specially; no '"' (it breaks Samba's own browse list).
constexpr char kLayout[] = R"({"workgroup": "РАБОЧАЯ", "dos_charset": "CP866",
 "servers": [{"name": "МАСТЕР", "comment": "Главный; =[{{x}} 'q'"},
             {"name": "SRV;1=[A", "comment": "second = one"},
             {"name": "SRV {{B", "comment": "третий"}]})";

struct Record {
  std::string type, parent, comment;
  bool operator==(const Record& o) const { return type == o.type && parent == o.parent && comment == o.comment; }
};

std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << "{" << r.type << "|" << r.parent << "|" << r.comment << "}";
}

// What the fixture's settings give, in UTF-8, by name.
std::map<std::string, Record> ExpectedRecords() {
  return {
      {"Microsoft Windows Network", {"6", "Root", ""}},
      {"РАБОЧАЯ", {"1", "Microsoft Windows Network", ""}},
      {"\\\\МАСТЕР", {"2", "РАБОЧАЯ", "Главный; =[{{x}} 'q'"}},
      {"\\\\SRV;1=[A", {"2", "РАБОЧАЯ", "second = one"}},
      {"\\\\SRV {{B", {"2", "РАБОЧАЯ", "третий"}},
  };
}

// The records of the INI file, converted to UTF-8; the numbering has no gaps.
std::map<std::string, Record> ReadRecords(const std::string& path, platform::CodePage page) {
  platform::ProfileFile file(page);
  EXPECT_TRUE(file.Load(path));
  std::map<std::string, Record> records;
  const std::string counter = file.Get("NETWORK", "ArrayCounter", "missing");
  int i = 0;
  for (;; ++i) {
    const std::string k = std::to_string(i);
    const std::string name = file.Get("NETWORK", k + "NODENAME");
    if (name.empty()) break;
    auto utf8 = [&](const std::string& text) { return platform::BoundaryToUtf8(text, page); };
    records[utf8(name)] = Record{file.Get("NETWORK", k + "NODETYPE"), utf8(file.Get("NETWORK", k + "PARENT")),
                                 utf8(file.Get("NETWORK", k + "COMMENT"))};
  }
  EXPECT_EQ(counter, std::to_string(i - 1));
  EXPECT_EQ(records.size(), static_cast<std::size_t>(i)) << "duplicate records";
  return records;
}

class SmbNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_ = testenv::NamespaceSkipReason();
    if (!skip_.empty()) return;
    char pattern[] = "/tmp/fnk-sa-smb-XXXXXX";
    state_ = mkdtemp(pattern);
    chmod(state_.c_str(), 0711);
    std::ofstream(state_ + "/layout.json") << kLayout;
    const CommandResult r = RunCommand({"/usr/bin/python3", SMB_FIXTURE, "start", state_ + "/fixture", state_ + "/layout.json"}, 150);
    if (r.exit_code == 77) {
      skip_ = r.err;
    } else if (r.exit_code != 0) {
      failure_ = "the SMB fixture did not start: " + r.err;
    }
    std::ifstream env(state_ + "/fixture/smb.env");
    for (std::string line; std::getline(env, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos || line.size() < eq + 3) continue;
      settings_[line.substr(0, eq)] = line.substr(eq + 2, line.size() - eq - 3);
    }
  }

  static void TearDownTestSuite() {
    if (state_.empty()) return;
    RunCommand({"/usr/bin/python3", SMB_FIXTURE, "stop", state_ + "/fixture"}, 60);
    RunCommand({"/bin/rm", "-rf", state_}, 60);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  // The host program in the client namespace with these settings.
  static CommandResult Host(const std::vector<std::string>& settings, const std::vector<std::string>& args,
                            const std::string& ns = {}) {
    std::vector<std::string> command = {"/bin/bash", testenv::HelperPath(), "exec",
                                        ns.empty() ? settings_["FNK_SMB_CLIENT_NS"] : ns, "/usr/bin/env"};
    command.insert(command.end(), settings.begin(), settings.end());
    command.push_back(FNK_SA_HOST);
    command.push_back(FNK_SA_LIBRARY);
    command.insert(command.end(), args.begin(), args.end());
    return RunCommand(command, 120);
  }

  static std::vector<std::string> Settings(const std::string& tmpdir, const std::string& codepage) {
    return {"TMPDIR=" + tmpdir, "FNK_CODEPAGE=" + codepage, "FNK_SMB_CONF=" + settings_["FNK_SMB_CONF"],
            "FNK_SMB_DOS_CHARSET=CP866", "FNK_SMB_TIMEOUT_MS=3000"};
  }

  static inline std::string skip_;
  static inline std::string failure_;
  static inline std::string state_;
  static inline std::map<std::string, std::string> settings_;
};

TEST_F(SmbNetwork, FirstPassHoldsTheTreeAndAContinuationAddsNothing) {
  for (const char* codepage : {"UTF-8", "CP1251"}) {
    SCOPED_TRACE(codepage);
    const platform::CodePage page = std::string(codepage) == "UTF-8" ? platform::CodePage::Utf8 : platform::CodePage::Cp1251;
    testing::TestFolder folder;
    const std::string ini = folder.Output() + "/FN2.TMP";
    std::map<std::string, Record> records;
    // The browse list is complete on the master; allow the client a short while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      const CommandResult first = Host(Settings(folder.Path(), codepage), {"first", "1000"});
      ASSERT_EQ(first.exit_code, 0) << first.err;
      ASSERT_EQ(first.out, ini + "\n");
      records = ReadRecords(ini, page);
      if (records == ExpectedRecords()) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(records, ExpectedRecords());

    const std::string before = testing::ReadFile(ini);
    const CommandResult next = Host(Settings(folder.Path(), codepage), {"next", "1000"});
    EXPECT_EQ(next.out, "0\n") << next.err;
    EXPECT_EQ(testing::ReadFile(ini), before);
  }
}

TEST_F(SmbNetwork, OnePerPassWithMaxNewZero) {
  testing::TestFolder folder;
  const std::vector<std::string> settings = Settings(folder.Path(), "UTF-8");
  const CommandResult first = Host(settings, {"first", "0"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(ReadRecords(folder.Output() + "/FN2.TMP", platform::CodePage::Utf8).size(), 1u);
  std::vector<std::string> counts;
  for (int pass = 0; pass < 6; ++pass) counts.push_back(Host(settings, {"next", "0"}).out);
  EXPECT_EQ(counts, (std::vector<std::string>{"1\n", "1\n", "1\n", "1\n", "0\n", "0\n"}));
  EXPECT_EQ(ReadRecords(folder.Output() + "/FN2.TMP", platform::CodePage::Utf8), ExpectedRecords());
}

TEST_F(SmbNetwork, NoLibraryAndNoServer) {
  testing::TestFolder folder;
  std::vector<std::string> settings = Settings(folder.Path(), "UTF-8");
  settings.push_back("FNK_SMBCLIENT_LIBRARY=/nonexistent/libsmbclient.so.0");
  EXPECT_EQ(Host(settings, {"first", "100"}).out, "\n");
  EXPECT_EQ(testing::ReadFile(folder.Output() + "/FN2.TMP"), "[NETWORK]\r\n");
  EXPECT_EQ(Host(settings, {"next", "100"}).out, "0\n");

  // A namespace without any server: the network alone, in bounded time.
  Netns lonely("smb-none");
  ASSERT_TRUE(lonely.Ok());
  const auto start = std::chrono::steady_clock::now();
  const CommandResult first = Host(Settings(folder.Path(), "UTF-8"), {"first", "100"}, lonely.Name());
  EXPECT_EQ(first.out, folder.Output() + "/FN2.TMP\n") << first.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(ReadRecords(folder.Output() + "/FN2.TMP", platform::CodePage::Utf8).size(), 1u);
}

}  // namespace
}  // namespace fnk::sa
