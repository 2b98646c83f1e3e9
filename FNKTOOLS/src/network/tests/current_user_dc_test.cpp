// The current-user exports with and without the fixture user's Kerberos
// ticket, against the test domain controller (label "directory").
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "dc_environment.hpp"
#include "run_process.hpp"

namespace fnk::tools::testing {
namespace {

using directory::testing::DcSetting;

// Runs the network host against the test domain controller and checks its current-user answers
// against what the machine itself reports. SetUp skips the suite unless an LDAP URI is configured,
// then maps the controller's settings into env_, which every run of the host gets. A test may
// change env_, for instance with WithoutTicket, before it calls Run. Expected values come from
// helpers that ask the system directly: ldbsearch on the controller's database for the SID,
// hostname for the computer name, and the password database for the local account.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Splits at each newline and drops any text after the last one, so "a\nb" gives only "a"; output
// whose lines all end in a newline loses nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The objectSid of the fixture user as ldbsearch prints it from the DC's database.
std::string FixtureUserSid() {
  std::string smb_conf = DcSetting("FNK_DC_SMB_CONF");
  // The database sits beside the etc directory that holds the configuration, so
  // "/srv/dc/etc/smb.conf" gives "/srv/dc/private/sam.ldb".
  std::string private_dir = smb_conf.substr(0, smb_conf.rfind("/etc/")) + "/private/sam.ldb";
  auto run = RunProcess({"/usr/bin/ldbsearch", "-H", private_dir, "-s", "base", "-b", DcSetting("FNK_DC_USER_DN"),
                         "objectSid"},
                        {});
  for (const std::string& line : Lines(run.out)) {
    // 11 is the length of "objectSid: ", so the value after that prefix is returned. Without such
    // a line the result is empty, which the first test rejects.
    if (line.rfind("objectSid: ", 0) == 0) return line.substr(11);
  }
  return "";
}

std::string ExpectedComputerName() {
  std::string name = Trim(RunProcess({"/usr/bin/hostname", "-s"}, {}).out);
  // The name is cut to 15 characters, then upper-cased, so "buildhost-linux-01" becomes
  // "BUILDHOST-LINUX".
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string LocalAccount() {
  passwd* entry = getpwuid(geteuid());
  // Falls back to the numeric user ID when the password database has no entry for it.
  return entry ? entry->pw_name : std::to_string(geteuid());
}

class CurrentUserDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (DcSetting("FNK_DC_LDAP_URI").empty()) {
      FNK_FIXTURE_UNAVAILABLE("no test domain controller: FNK_DC_LDAP_URI is not set");
    }
    env_ = {{"FNKTOOLS_LDAP_URI", DcSetting("FNK_DC_LDAP_URI")},
            {"KRB5_CONFIG", DcSetting("FNK_DC_KRB5_CONFIG")},
            {"KRB5CCNAME", DcSetting("FNK_DC_CCACHE")},
            {"LDAPTLS_CACERT", DcSetting("FNK_DC_CA_CERT")}};
  }
  std::vector<std::string> Run(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{NETWORK_HOST};
    argv.insert(argv.end(), steps.begin(), steps.end());
    auto run = RunProcess(argv, env_,
                          {"FNK_CODEPAGE", "FNKTOOLS_DOMAIN", "FNKTOOLS_LDAP_AUTH", "FNKTOOLS_NETBIOS_DOMAIN"});
    // A failed exit is recorded, but the lines are still returned, so the size assertions still
    // show what was printed.
    EXPECT_EQ(run.exit_code, 0);
    return Lines(run.out);
  }
  // Points the cache at a path that cannot exist, so the host runs with no Kerberos ticket.
  void WithoutTicket() { env_["KRB5CCNAME"] = "FILE:/nonexistent/fnk-no-ticket"; }

  std::map<std::string, std::string> env_;
};

TEST_F(CurrentUserDc, WithTheTicketTheDirectoryAccount) {
  std::string sid = FixtureUserSid();
  ASSERT_FALSE(sid.empty());
  std::string host = ExpectedComputerName();
  // The first params step gets empty buffers. The second gets 259 'x' plus a terminator in each
  // 260-byte buffer. Both must return the same text with their guards intact.
  auto lines = Run({"sid", "--", "in-domain", "--", "params", "--", "params", "259"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], sid);
  EXPECT_EQ(lines[1], "1");
  EXPECT_EQ(lines[2], host + "|alice|CORP|1|guards ok");
  EXPECT_EQ(lines[3], host + "|alice|CORP|1|guards ok");
}

TEST_F(CurrentUserDc, WithoutATicketTheLocalAccount) {
  WithoutTicket();
  std::string host = ExpectedComputerName();
  auto lines = Run({"sid", "--", "in-domain", "--", "params", "259"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "S-1-22-1-" + std::to_string(geteuid()));
  EXPECT_EQ(lines[1], "0");
  EXPECT_EQ(lines[2], host + "|" + LocalAccount() + "|" + host + "|0|guards ok");
}

TEST_F(CurrentUserDc, AConfiguredDomainNameAnswersMembership) {
  WithoutTicket();
  env_["FNKTOOLS_NETBIOS_DOMAIN"] = "CORP";
  std::string host = ExpectedComputerName();
  auto lines = Run({"in-domain", "--", "params"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], host + "|" + LocalAccount() + "|CORP|1|guards ok");
}

}  // namespace
}  // namespace fnk::tools::testing
