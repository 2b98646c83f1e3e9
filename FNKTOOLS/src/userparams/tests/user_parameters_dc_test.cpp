// The user parameter exports through the C interface (dlopen in a host
// process) against the test domain controller; expected lines come from
// ldapsearch and ldbsearch of the same users. Skips without the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dc_host.hpp"
#include "host_copy.hpp"
#include "list_result.hpp"

namespace fnk::tools {
namespace {

using directory::testing::DcSetting;
using testing::FilterValue;
using testing::Host;
using testing::LdapSearch;
using testing::LdbSearch;
using testing::LdifRecord;
using testing::Parse;
using testing::ReadFile;
using testing::Result;
using testing::TempFolder;

// The expected file starts with this line only when the header flag is 1; the 21 names are in the
// order the worker writes its fields.
const char kHeader[] =
    "cn\tFullName\tDescription\tEmailAddress\tTelephoneNumber\tTelephonePager\tTelephoneMobile\t"
    "UserPrincipalName\tsAMAccountName\tCompany\tDepartment\tTitle\tDomain\tObjectSID\tFirstName\tLastName\t"
    "Initials\tIPPhone\tOtherIPPhone\tOtherTelephone\tEmployeeID\r\n";

std::string Base() { return DcSetting("FNK_DC_BASE_DN"); }

// The line of the first user that the filter finds, as the directory holds it.
std::string ExpectedLine(const std::string& filter) {
  // The expected line comes from an ldapsearch with the same person-and-user filter the worker
  // builds.
  auto records = LdapSearch(Base(), "(&(objectCategory=person)(objectClass=user)" + filter + ")",
                            testing::UserParameterAttributes());
  if (records.empty()) return "";
  const LdifRecord& r = records[0];
  // objectSID is read separately by a base-scope ldbsearch on the found DN.
  auto sid = LdbSearch(r.dn, "(objectClass=*)", "base");
  // The short domain is the DNS domain up to its first dot, plus a backslash: "corp.example.test"
  // gives "corp\".
  const std::string short_domain = DcSetting("FNK_DC_DNS_DOMAIN").substr(0, DcSetting("FNK_DC_DNS_DOMAIN").find('.')) + "\\";
  return testing::UserParameterLine(r, short_domain, sid[r.dn].First("objectsid"));
}

std::string SidOf(const std::string& cn) {
  auto records = LdapSearch(Base(), "(&(objectCategory=person)(objectClass=user)(cn=" + FilterValue(cn) + "))",
                            {"cn"});
  if (records.empty()) return "";
  // Empty when no user has that cn; the "{{}}" entry it then adds is skipped by SplitBraceList.
  return LdbSearch(records[0].dn, "(objectClass=*)", "base")[records[0].dn].First("objectsid");
}

class UserParameters : public ::testing::Test {
 protected:
  // Skips each test when no domain controller is configured.
  void SetUp() override { FNK_REQUIRE_TEST_DC(); }
};

TEST_F(UserParameters, LinesByNameAndBySidEqualTheDirectory) {
  TempFolder temp;
  Host host(temp);
  const std::vector<std::string> names = {"Pat Params", "Quinn NoAt", "Twin Name", "Star *(x)", "Alice Tester",
                                          "Dave Break"};
  std::string name_list, sid_list, expected;
  for (const std::string& name : names) {
    // Names and SIDs go in the same order, so both lists must produce the same expected text.
    name_list += "{{" + name + "}}";
    sid_list += "{{" + SidOf(name) + "}}";
    expected += ExpectedLine("(cn=" + FilterValue(name) + ")");
  }
  // one unknown name, one SID that is no SID, one that names nobody
  name_list += "{{nobody here}}";
  // The first SID parses but names nobody, and "BA" is refused by ParseStringSid; neither adds a
  // line, so the count stays at names.size().
  sid_list += "{{S-1-5-21-1-2-3-4}}{{BA}}";
  const std::string dns = DcSetting("FNK_DC_DNS_DOMAIN");
  struct Case {
    std::vector<std::string> step;
    bool header;
  } cases[] = {
      {{"params", name_list, "1"}, true},
      {{"params", name_list, "0"}, false},
      {{"params-from", dns, name_list, "2"}, false},
      {{"params-from", Base(), name_list, "1"}, true},
      {{"params-sid", "", sid_list, "1"}, true},
      {{"params-sid", dns, sid_list, "0"}, false},
  };
  // Each case checks the parsed status, line count and file content; only flag "1" adds the
  // header, and "2" does not.
  for (const Case& c : cases) {
    Result r = Parse(host.Run1(c.step));
    EXPECT_EQ(r.status, "0") << c.step[0];
    EXPECT_EQ(r.count, names.size()) << c.step[0];
    EXPECT_EQ(ReadFile(r.path), (c.header ? std::string(kHeader) : std::string()) + expected) << c.step[0];
  }
  // the corners show: TAB as a blank, the macro text kept, all phone numbers, UPN before "@" or whole
  const std::string pat = ExpectedLine("(cn=Pat Params)");
  // These checks run against the directory's own data, so they prove the corner cases are really
  // present in the expected text.
  EXPECT_NE(pat.find("\ttab here\t"), std::string::npos);
  EXPECT_NE(pat.find("\t555-0103;555-0104;555-0105\t"), std::string::npos);
  EXPECT_NE(pat.find("\tpat\tpat\t"), std::string::npos);
  EXPECT_NE(ExpectedLine("(cn=Quinn NoAt)").find("${DESCRIPTION}$\tquinn@"), std::string::npos);
  EXPECT_NE(ExpectedLine("(cn=Quinn NoAt)").find("\tquinn-without-at\t"), std::string::npos);
}

TEST_F(UserParameters, StatusCodesFromRealConditions) {
  TempFolder temp;
  Host host(temp);
  struct Case {
    std::vector<std::string> step;
    const char* status;
    std::string file;
  } cases[] = {
      {{"params", "{{nobody here}}", "1"}, "17", kHeader},
      {{"params", "{{}}", "0"}, "17", ""},
      {{"params-sid", "", "", "0"}, "17", ""},
      {{"params-sid", "", "{{S-1-5-21-9}}{{x}}", "0"}, "17", ""},
      {{"params-from", "unknown.example.test", "{{Pat Params}}", "1"}, "12", kHeader},
      {{"params-from", "corp.example.test/CN=Users", "{{Pat Params}}", "0"}, "15", ""},
  };
  // No case writes a user line. An unknown domain still leaves the header, because the worker
  // writes it before the domain is named.
  for (const Case& c : cases) {
    Result r = Parse(host.Run1(c.step));
    EXPECT_EQ(r.status, c.status) << c.step[1];
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(ReadFile(r.path), c.file) << c.step[1];
  }
  Host unreachable(temp);
  // An LDAP URI where no directory answers; the call ends "11".
  unreachable.Set("FNKTOOLS_LDAP_URI", "ldap://127.0.0.1:9");
  EXPECT_EQ(Parse(unreachable.Run1({"params", "{{Pat Params}}", "0"})).status, "11");

  std::string folder = temp.Path() + "/gone";
  // The host's first step removes this folder, so creating the result file in TMPDIR fails and
  // only the params call gives an answer.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Host unwritable(temp);
  unwritable.Set("TMPDIR", folder);
  auto results = unwritable.Run({{"rmdir", folder}, {"params", "{{Pat Params}}", "1"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], "{{13-2}}{{}}{{0}}");
}

TEST_F(UserParameters, TraceLinesWithTheRussianOnesInWindows1251) {
  TempFolder temp, programs;
  const std::string host_copy = testing::CopyHostProgram(programs);
  // A trace flag file beside a copy of the host program; the test then expects trace lines in the
  // temp folder.
  std::ofstream(programs.Path() + "/fnktoolsTrace.flg").put('x');
  Host host(temp, host_copy);
  Result r = Parse(host.Run1({"params", "{{Pat Params}}", "0"}));
  EXPECT_EQ(r.count, 1u);
  std::string trace;
  for (const std::string& name : temp.Files()) {
    std::string text = ReadFile(temp.Path() + "/" + name);
    // The trace file is the temp file that starts with "!" and the start line, with CRLF line
    // ends.
    if (text.rfind("!\r\nGetParametersForADUsersList Start...\r\n", 0) == 0) trace = text;
  }
  ASSERT_FALSE(trace.empty());
  // "Вход в процедуру GetADOneUserProperty" and "Пользователь - [" in Windows-1251
  EXPECT_NE(trace.find("\xC2\xF5\xEE\xE4 \xE2 \xEF\xF0\xEE\xF6\xE5\xE4\xF3\xF0\xF3 GetADOneUserProperty\r\n"),
            std::string::npos);
  EXPECT_NE(trace.find("\xCF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xF2\xE5\xEB\xFC - [Pat Params]\r\n"), std::string::npos);
  // param1 is the empty domain, param2 the name list and param3 the empty SID list.
  EXPECT_NE(trace.find("Input param2 - {{Pat Params}}\r\nInput param3 - \r\n"), std::string::npos);
  EXPECT_NE(trace.find("User - Pat Params\r\nGetADUsersPropertyDLL - point 1\r\n"), std::string::npos);
  // The traced output parameter is the host's last output without its final character.
  EXPECT_NE(trace.find("Output parameter - " + host.LastOutput().substr(0, host.LastOutput().size() - 1) +
                       "\r\nGetParametersForADUsersList End\r\n"),
            std::string::npos);
  std::remove((programs.Path() + "/fnktoolsTrace.flg").c_str());
  std::remove(host_copy.c_str());
}

}  // namespace
}  // namespace fnk::tools
