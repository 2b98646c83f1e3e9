// The four list exports through the C interface (dlopen in a host process)
// against the test domain controller, with a Kerberos ticket of the fixture
// user. Expected lines come from ldapsearch (and ldbsearch for the text
// forms of SIDs and GUIDs) of the same server. Skips without the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "dc_environment.hpp"
#include "dc_host.hpp"
#include "ldif_records.hpp"
#include "list_result.hpp"
#include "run_process.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using directory::testing::DcSetting;
using testing::Base;
using testing::BraceField;
using testing::ComputerListLine;
using testing::Disabled;
using testing::kComputersFilter;
using testing::kUsersFilter;
using testing::UserListLine;
using testing::CountPrefix;
using testing::CountTraceFiles;
using testing::Host;
using testing::HostCopy;
using testing::LdapSearch;
using testing::LdbSearch;
using testing::LdifRecord;
using testing::Lines;
using testing::Parse;
using testing::ReadFile;
using testing::Result;
using testing::RunProcess;
using testing::TempFolder;
using testing::TraceFiles;

// Builds the expected brace form of an object's parent GUID from an ldbsearch record: the
// parentguid text upper-cased and wrapped in braces, so "ab-12" becomes "{AB-12}". A record
// without parentguid gives an empty string, not "{}".
std::string Guid(const LdifRecord& text) {
  std::string g = text.First("parentguid");
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : g) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return g.empty() ? g : "{" + g + "}";
}

// domain: the dotted name of the call as the caller's domain text gives it.
std::vector<std::string> ExpectedUsers(const std::string& node, bool with_disabled, const std::string& domain) {
  // The attribute values come from ldapsearch, but the SID and parent GUID text come from a
  // second, ldbsearch query keyed by DN. Each record is joined with its text twin by distinguished
  // name to build one expected line.
  auto records = LdapSearch(node, kUsersFilter,
                            {"displayName", "cn", "description", "userAccountControl", "whenChanged"});
  auto texts = LdbSearch(node, kUsersFilter);
  std::vector<std::string> lines;
  for (const LdifRecord& r : records) {
    // The search base itself is dropped even when it matches the filter. Disabled accounts are
    // dropped unless with_disabled is set.
    if (r.dn == node || (!with_disabled && Disabled(r))) continue;
    // std::map::operator[] adds an empty record for a DN that ldbsearch did not return. Such a
    // line then carries an empty SID and an empty GUID field.
    lines.push_back(UserListLine(r, domain, texts[r.dn].First("objectsid"), Guid(texts[r.dn])));
  }
  // Sorted because Lines() sorts the result file's records, so only the set of lines is compared,
  // not their order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Works like ExpectedUsers with the computer attributes, but the domain field always comes from
// FNK_DC_DNS_DOMAIN. No computer case passes a domain of its own.
std::vector<std::string> ExpectedComputers(const std::string& node, bool with_disabled) {
  auto records = LdapSearch(node, kComputersFilter,
                            {"displayName", "cn", "description", "dNSHostName", "name", "managedBy",
                             "userAccountControl", "whenChanged"});
  auto texts = LdbSearch(node, kComputersFilter);
  std::vector<std::string> lines;
  for (const LdifRecord& r : records) {
    if (r.dn == node || (!with_disabled && Disabled(r))) continue;
    lines.push_back(ComputerListLine(r, DcSetting("FNK_DC_DNS_DOMAIN"), texts[r.dn].First("objectsid"),
                                     Guid(texts[r.dn])));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every test in this fixture goes through FNK_REQUIRE_TEST_DC before its body runs.
class DcExports : public ::testing::Test {
 protected:
  void SetUp() override { FNK_REQUIRE_TEST_DC(); }
};

// Each step is one host call: "users" with a node, or "users-from" with a domain text, a node and
// "0" or "1" for including disabled accounts. The domain written into the lines is the DNS domain
// when the domain text is empty, the base DN or the DNS name. A dotted name such as
// "CORP.EXAMPLE.TEST" stays as given.
TEST_F(DcExports, UsersBelowANodeAsTheServerListsThem) {
  TempFolder temp;
  Host host(temp);
  const std::string staff = "OU=Staff,OU=Corp," + Base();
  const std::string sales = "OU=Sales (EU),OU=Corp," + Base();
  const std::string dns = DcSetting("FNK_DC_DNS_DOMAIN");
  struct Case {
    std::vector<std::string> step;
    std::string node;
    bool disabled;
    std::string domain;
  } cases[] = {
      {{"users", staff}, staff, false, dns},
      {{"users-from", dns, staff, "0"}, staff, false, dns},
      {{"users-from", Base(), staff, "1"}, staff, true, dns},
      {{"users-from", "", Base(), "1"}, Base(), true, dns},
      {{"users", Base()}, Base(), false, dns},
      {{"users-from", "CORP.EXAMPLE.TEST", sales, "0"}, sales, false, "CORP.EXAMPLE.TEST"},
  };
  for (const Case& c : cases) {
    // Parse splits the host's result line into its status, result file path and record count.
    Result r = Parse(host.Run1(c.step));
    std::vector<std::string> expected = ExpectedUsers(c.node, c.disabled, c.domain);
    EXPECT_EQ(r.status, "0") << c.step[0] << " " << c.node;
    EXPECT_EQ(r.count, expected.size()) << c.node;
    EXPECT_EQ(Lines(ReadFile(r.path)), expected) << c.step[0] << " " << c.node << " " << c.disabled;
    // Makes sure each node really holds users, so an empty expected list cannot pass the file
    // comparison vacuously.
    EXPECT_GE(expected.size(), 1u);
  }
}

// The plain "computers" call is expected to leave disabled computers out, like the "0" flag of
// "computers-from".
TEST_F(DcExports, ComputersBelowANodeAsTheServerListsThem) {
  TempFolder temp;
  Host host(temp);
  const std::string corp = "OU=Corp," + Base();
  struct Case {
    std::vector<std::string> step;
    std::string node;
    bool disabled;
  } cases[] = {
      {{"computers", corp}, corp, false},
      {{"computers-from", DcSetting("FNK_DC_DNS_DOMAIN"), corp, "1"}, corp, true},
      {{"computers-from", "", Base(), "0"}, Base(), false},
  };
  for (const Case& c : cases) {
    Result r = Parse(host.Run1(c.step));
    std::vector<std::string> expected = ExpectedComputers(c.node, c.disabled);
    EXPECT_EQ(r.status, "0");
    EXPECT_EQ(r.count, expected.size());
    EXPECT_EQ(Lines(ReadFile(r.path)), expected) << c.step[0] << " " << c.node << " " << c.disabled;
  }
}

// Runs three calls in one host process and looks for known fixture objects in the raw result text
// rather than comparing whole lines.
TEST_F(DcExports, FixtureCornersShowInTheLines) {
  TempFolder temp;
  Host host(temp);
  auto results = host.Run({{"users-from", "", "OU=Corp," + Base(), "0"},
                           {"users-from", "", "OU=Corp," + Base(), "1"},
                           {"computers-from", "", "OU=Corp," + Base(), "1"}});
  ASSERT_EQ(results.size(), 3u);
  std::string enabled = ReadFile(Parse(results[0]).path);
  std::string all = ReadFile(Parse(results[1]).path);
  std::string computers = ReadFile(Parse(results[2]).path);
  // The same node without and with the disabled flag: the disabled account shows only in the
  // second file.
  EXPECT_EQ(enabled.find("{{Bob Disabled}}"), std::string::npos);
  EXPECT_NE(all.find("{{Bob Disabled}}"), std::string::npos);
  // the escaped comma: no backslash in the common name and the distinguished name
  EXPECT_NE(enabled.find("{{Smith, John}}{{comma in name}}{{CN=Smith, John,OU=Sales (EU),OU=Corp,"), std::string::npos);
  // 600 characters cut to 519
  std::size_t carol = enabled.find("{{Carol Long}}{{0000-");
  ASSERT_NE(carol, std::string::npos);
  std::size_t start = carol + std::string("{{Carol Long}}{{").size();
  // The description field's length is the distance from its opening "{{" to the next "}}".
  EXPECT_EQ(enabled.find("}}", start) - start, 519u);
  // a line break inside a value never splits a record, in either kind of line
  EXPECT_NE(enabled.find("{{line oneline two}}"), std::string::npos);
  EXPECT_NE(computers.find("{{rack 1row 2}}"), std::string::npos);
  // Braces inside a value stay in the field, so the field's end is only the closing pair after it.
  EXPECT_NE(enabled.find("{{has {braces} and } inside}}"), std::string::npos);
  // WS02 is disabled, so it appears only because this computer call passed "1".
  EXPECT_NE(computers.find("{{WS02}}{{disabled desk}}"), std::string::npos);
  // For a disabled computer, a field reading "Disable" sits directly before the field that opens
  // with a SID.
  EXPECT_NE(computers.find("}}{{Disable}}{{S-1-5-21-"), std::string::npos);
}

// A node lists only when it is an existing DN spelled exactly. A cut-off relative name, other
// letter case or an empty node gives status "0" and a count of 0, not an error.
TEST_F(DcExports, NodeRule) {
  TempFolder temp;
  Host host(temp);
  struct Case {
    std::string node;
    bool lists;
  } cases[] = {
      {"OU=Engineering,OU=Staff,OU=Corp," + Base(), true},
      {"U=Staff,OU=Corp," + Base(), false},         // not a whole relative name
      {"ou=staff,ou=corp,dc=corp,dc=example,dc=test", false},  // letter case
      {"", false},
      {"CN=Users," + Base(), true},
  };
  for (const Case& c : cases) {
    Result r = Parse(host.Run1({"users-from", "", c.node, "1"}));
    EXPECT_EQ(r.status, "0") << c.node;
    EXPECT_EQ(r.count > 0, c.lists) << c.node;
  }
}

// Each status comes from a real condition: "11" when no server answers, "12" for a domain the host
// does not know, "15" for a domain text carrying a DN part, and "13-2" when the result folder is
// gone.
TEST_F(DcExports, StatusCodesFromRealConditions) {
  TempFolder temp;
  {
    Host host(temp);
    host.Set("FNKTOOLS_LDAP_URI", "ldap://127.0.0.1:9");  // nothing answers there
    Result r = Parse(host.Run1({"users", Base()}));
    EXPECT_EQ(r.status, "11");
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(ReadFile(r.path), "");
  }
  Host host(temp);
  Result unknown = Parse(host.Run1({"computers-from", "unknown.example.test", Base(), "0"}));
  EXPECT_EQ(unknown.status, "12");
  EXPECT_EQ(unknown.count, 0u);
  Result refused = Parse(host.Run1({"users-from", "corp.example.test/CN=Users", Base(), "0"}));
  EXPECT_EQ(refused.status, "15");

  // TMPDIR points at a folder that the host's first step removes, so the export then has nowhere
  // to write its result file.
  std::string folder = temp.Path() + "/gone";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Host unwritable(temp);
  unwritable.Set("TMPDIR", folder);
  auto results = unwritable.Run({{"rmdir", folder}, {"users", Base()}});
  // The rmdir step prints no line, so the single line is the export's: status 13-2, an empty path
  // and a count of 0.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], "{{13-2}}{{}}{{0}}");
}

// Without TraceOn the copied host writes no file starting "_A". With it, each of the two calls
// leaves a trace and a copy of its result.
TEST_F(DcExports, TraceFilesOnlyWithTheSwitchFileBesideTheHost) {
  TempFolder temp;
  HostCopy program;
  {
    Host host(temp, program.Path());
    host.Run({{"users", Base()}, {"computers-from", "", Base(), "1"}});
    EXPECT_EQ(CountPrefix(temp, "_A"), 0);
  }
  program.TraceOn();
  Host host(temp, program.Path());
  auto results = host.Run({{"users", Base()}, {"computers-from", "", Base(), "1"}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(CountPrefix(temp, "_A"), 4);  // a trace file and a copy of the result per call
  // Both calls' traces name GetADObjectsListForNode, but only the second call's result is passed
  // in, so two traces and one copy are expected.
  const TraceFiles files = CountTraceFiles(temp, "GetADObjectsListForNode", {results[1]});
  EXPECT_EQ(files.copies, 1);
  EXPECT_EQ(files.traces, 2);
}

// Binds with a DN and a password file over LDAPS. The Kerberos cache points at a file that does
// not exist, so success proves the simple bind was used.
TEST_F(DcExports, SimpleBindOverTlsAndThePasswordAppearsNowhere) {
  TempFolder temp;
  HostCopy program;
  program.TraceOn();
  Host host(temp, program.Path());
  host.Set("FNKTOOLS_LDAP_URI", DcSetting("FNK_DC_LDAPS_URI"));
  host.Set("FNKTOOLS_LDAP_AUTH", "simple");
  host.Set("FNKTOOLS_LDAP_BIND_DN", DcSetting("FNK_DC_USER_DN"));
  host.Set("FNKTOOLS_LDAP_PASSWORD_FILE", DcSetting("FNK_DC_USER_PASSWORD_FILE"));
  host.Set("KRB5CCNAME", "FILE:" + temp.Path() + "/no-ticket");  // no Kerberos to fall back on
  auto results = host.Run({{"users", Base()}, {"computers-from", "", Base(), "1"}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(Parse(results[0]).status, "0");
  EXPECT_GT(Parse(results[0]).count, 3u);
  EXPECT_EQ(Parse(results[1]).status, "0");
  std::string password = ReadFile(DcSetting("FNK_DC_USER_PASSWORD_FILE"));
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  // An empty password would make each find below return 0, so its absence is checked first.
  ASSERT_FALSE(password.empty());
  EXPECT_EQ(host.LastOutput().find(password), std::string::npos);
  EXPECT_EQ(CountPrefix(temp, "_A"), 4);
  // Trace files and result copies are searched too, since TraceOn is set.
  for (const std::string& name : temp.Files()) {
    EXPECT_EQ(ReadFile(temp.Path() + "/" + name).find(password), std::string::npos) << name;
  }

  // over plain LDAP the simple bind is refused: the root object does not open
  host.Set("FNKTOOLS_LDAP_URI", DcSetting("FNK_DC_LDAP_URI"));
  // Same settings on the plain LDAP URI: the bind is refused, which surfaces as status "11".
  EXPECT_EQ(Parse(host.Run1({"users", Base()})).status, "11");
}

TEST_F(DcExports, CertificatesAreVerifiedWhateverTheEnvironmentSays) {
  TempFolder temp;
  // a CA that did not sign the server's certificate
  auto made = RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          temp.Path() + "/other.key", "-out", temp.Path() + "/other.pem", "-days", "1", "-subj",
                          "/CN=other test CA"},
                         {});
  ASSERT_EQ(made.exit_code, 0);
  std::map<std::string, std::string> weak = {{"LDAPTLS_CACERT", temp.Path() + "/other.pem"},
                                             {"LDAPTLS_REQCERT", "never"}};
  // a client that honours LDAPTLS_REQCERT=never gets through...
  auto ldapsearch = RunProcess({"/usr/bin/ldapsearch", "-x", "-LLL", "-H", DcSetting("FNK_DC_LDAPS_URI"), "-s",
                                "base", "-b", "", "defaultNamingContext"},
                               weak);
  EXPECT_EQ(ldapsearch.exit_code, 0);
  // ...the library does not bind to a server whose certificate it cannot verify
  Host host(temp);
  host.Set("FNKTOOLS_LDAP_URI", DcSetting("FNK_DC_LDAPS_URI"));
  host.Set("FNKTOOLS_LDAP_AUTH", "simple");
  host.Set("FNKTOOLS_LDAP_BIND_DN", DcSetting("FNK_DC_USER_DN"));
  host.Set("FNKTOOLS_LDAP_PASSWORD_FILE", DcSetting("FNK_DC_USER_PASSWORD_FILE"));
  // The host gets the same weakening variables that let ldapsearch through above.
  for (const auto& [name, value] : weak) host.Set(name, value);
  // Despite those variables the library refuses the unverifiable certificate and reports "11".
  EXPECT_EQ(Parse(host.Run1({"users", Base()})).status, "11");
}

}  // namespace
}  // namespace fnk::tools
