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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fnk/testenv/fixture_skip.hpp"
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

// The blanks and tabs at the end of a text removed.
std::string TrimEnd(std::string text) {
  text.erase(text.find_last_not_of(" \t") + 1);
  return text;
}

// smbtree's tree: workgroups on their own line, "\t\\\\NAME<blanks to 15>\t\tcomment"
// for a server, two tabs for a share (not recorded). A name cannot show trailing
// blanks or a tab here; NetBIOS pads names with blanks anyway.
using Tree = std::map<std::string, std::map<std::string, std::string>>;  // workgroup: server: comment
Tree ParseSmbtree(const std::string& out, std::string& problems) {
  Tree tree;
  std::string workgroup;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.compare(0, 2, "\t\t") == 0) continue;
    if (line[0] != '\t') {
      tree[workgroup = line];
      continue;
    }
    const std::size_t tabs = line.find("\t\t", 1);
    if (line.compare(0, 3, "\t\\\\") != 0 || tabs == std::string::npos || workgroup.empty()) {
      problems += "smbtree line not understood: " + line + "\n";
      continue;
    }
    tree[workgroup][TrimEnd(line.substr(3, tabs - 3))] = line.substr(tabs + 2);
  }
  return tree;
}

// smbclient -g lines "KIND|NAME|TEXT" of one kind: NAME to TEXT. A '|' in a
// name cannot be told from the separator; the text keeps any '|'.
std::map<std::string, std::string> ParseGrepable(const std::string& out, const std::string& kind) {
  std::map<std::string, std::string> entries;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, kind.size() + 1, kind + "|") != 0) continue;
    const std::size_t bar = line.find('|', kind.size() + 1);
    if (bar == std::string::npos) continue;
    entries[line.substr(kind.size() + 1, bar - kind.size() - 1)] = line.substr(bar + 1);
  }
  return entries;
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
    // The standard tools as the pass sees the network: the client configuration,
    // browse lists over SMB1, CP866 names as UTF-8, their own state folders.
    const std::string tools = state_ + "/tools";
    mkdir(tools.c_str(), 0700);
    std::ofstream(state_ + "/tools.conf") << "[global]\n  client min protocol = NT1\n  client max protocol = NT1\n"
                                          << "  dos charset = CP866\n  unix charset = UTF-8\n"
                                          << "  lock directory = " << tools << "\n  state directory = " << tools
                                          << "\n  cache directory = " << tools << "\n  private dir = " << tools
                                          << "\n  include = " << settings_["FNK_SMB_CONF"] << "\n";
  }

  static void TearDownTestSuite() {
    if (state_.empty()) return;
    RunCommand({"/usr/bin/python3", SMB_FIXTURE, "stop", state_ + "/fixture"}, 60);
    RunCommand({"/bin/rm", "-rf", state_}, 60);
  }

  void SetUp() override {
    if (!skip_.empty()) FNK_FIXTURE_UNAVAILABLE(skip_);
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

  // A standard tool run in the client namespace with the tools' configuration.
  static CommandResult Tool(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/bin/bash", testenv::HelperPath(), "exec", settings_["FNK_SMB_CLIENT_NS"],
                                        program, "-s", state_ + "/tools.conf", "-U", "guest%"};
    command.insert(command.end(), args.begin(), args.end());
    return RunCommand(command, 60);
  }

  // The records as smbtree and smbclient -L show the network: workgroups and
  // servers from smbtree's tree, the comments from the browse list of each
  // workgroup's master. Where the two tools disagree, problems says so.
  // smbtree crashes with -N or an empty user; a guest user with an empty
  // password works. smbclient -L lists servers of the domain that the session
  // setup names: with SPNEGO that is a standalone server's own name, so it
  // logs on the old way (NTLMv1), which names the server's workgroup.
  static std::map<std::string, Record> FromTools(std::string& problems) {
    problems.clear();
    std::map<std::string, Record> records = {{"Microsoft Windows Network", {"6", "Root", ""}}};
    const CommandResult smbtree = Tool("/usr/bin/smbtree", {});
    if (smbtree.exit_code != 0) problems += "smbtree failed: " + smbtree.err + "\n";
    const Tree tree = ParseSmbtree(smbtree.out, problems);
    for (const auto& [workgroup, servers] : tree) {
      records[workgroup] = {"1", "Microsoft Windows Network", ""};
      if (servers.empty()) continue;
      auto browse = [&](const std::string& server) {
        const CommandResult r = Tool("/usr/bin/smbclient", {"--option=client use spnego = no",
                                                            "--option=client ntlmv2 auth = no", "-g", "-L", server});
        if (r.exit_code != 0) problems += "smbclient -L " + server + " failed: " + r.err + "\n";
        return r.out;
      };
      const std::string master = ParseGrepable(browse(servers.begin()->first), "Workgroup")[workgroup];
      const std::map<std::string, std::string> listed = ParseGrepable(browse(master), "Server");
      if (listed != servers) problems += "smbtree and smbclient -L " + master + " differ in " + workgroup + "\n";
      for (const auto& [server, unused] : servers) {
        const auto comment = listed.find(server);
        records["\\\\" + server] = {"2", workgroup, comment == listed.end() ? "(not in smbclient -L)" : comment->second};
      }
    }
    return records;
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
    std::map<std::string, Record> records, tools;
    std::string problems;
    // The browse list is complete on the master; allow the client a short while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      const CommandResult first = Host(Settings(folder.Path(), codepage), {"first", "1000"});
      ASSERT_EQ(first.exit_code, 0) << first.err;
      ASSERT_EQ(first.out, ini + "\n");
      records = ReadRecords(ini, page);
      tools = FromTools(problems);
      if (records == ExpectedRecords() && records == tools && problems.empty()) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(records, tools) << "the INI against smbtree and smbclient -L";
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
  const std::map<std::string, Record> records = ReadRecords(folder.Output() + "/FN2.TMP", platform::CodePage::Utf8);
  EXPECT_EQ(records, ExpectedRecords());
  std::string problems;
  EXPECT_EQ(records, FromTools(problems)) << "the INI against smbtree and smbclient -L";
  EXPECT_EQ(problems, "");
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
