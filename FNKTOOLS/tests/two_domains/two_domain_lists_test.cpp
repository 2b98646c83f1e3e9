// The exports that take a domain text, for the other domain (b.test) of the
// two-domain environment, named by its DNS name, its naming context and its
// NetBIOS name, run as alice of the default domain a.test with a ticket of
// a.test only. The expected lines come from ldapsearch -Y GSSAPI at
// b.test's controller with that same ticket; the default domain is listed
// before and after in the same process.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "expected_lines.hpp"
#include "host_copy.hpp"
#include "list_result.hpp"
#include "order_reference.hpp"
#include "two_domain_host.hpp"

namespace fnk::tools {
namespace {

using testing::F;
using testing::GuidText;
using testing::LdifRecord;
using testing::Lines;
using testing::OrderedLines;
using testing::Parse;
using testing::ReadFile;
using testing::Result;
using testing::SidText;
using testing::TempFolder;

// A domain as a call names it, and the names the lines carry for it.
struct DomainText {
  std::string key;    // "A" or "B": whose controller serves it
  std::string text;   // the caller's domain text
  std::string dotted;  // the dotted name of the lines
  std::string short_name;  // the short name of the user parameter lines
};

class TwoDomainLists : public testing::TwoDomainFixture {
 protected:
  // B by its DNS name, its naming context and its NetBIOS name; the
  // default domain by the empty text.
  std::vector<DomainText> Texts() const {
    const std::string dns = B("DNS_DOMAIN"), first = dns.substr(0, dns.find('.')) + "\\";
    return {{"B", dns, dns, first},
            {"B", B("BASE_DN"), dns, first},
            {"B", B("NETBIOS"), B("NETBIOS"), B("NETBIOS") + "\\"}};
  }
  DomainText Default() const {
    const std::string dns = A("DNS_DOMAIN");
    return {"A", "", dns, dns.substr(0, dns.find('.')) + "\\"};
  }
  std::string Base(const std::string& key) const { return env_.Get("TWO_DC_" + key + "_BASE_DN"); }

  // The users or computers below the node as the domain's controller lists them.
  std::vector<std::string> NodeLines(const DomainText& d, bool users, const std::string& node, bool disabled) const {
    std::vector<std::string> lines;
    for (const LdifRecord& r :
         Search(d.key, node, users ? testing::kUsersFilter : testing::kComputersFilter,
                {"displayName", "cn", "description", "userAccountControl", "whenChanged", "objectSid", "parentGUID",
                 "dNSHostName", "name", "managedBy"})) {
      if (r.dn == node || (!disabled && testing::Disabled(r))) continue;
      const std::string sid = SidText(r.First("objectsid")), parent = GuidText(r.First("parentguid"));
      lines.push_back(users ? testing::UserListLine(r, d.dotted, sid, parent)
                            : testing::ComputerListLine(r, d.dotted, sid, parent));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The structure scan's lines of domain "A" or "B", in their order.
  std::vector<DirectoryNode> Nodes(const std::string& key) const {
    std::vector<LdifRecord> records;
    for (const char* filter : testing::kStructureFilters) {
      for (LdifRecord& r : Search(key, Base(key), filter, {"objectGUID", "parentGUID", "name", "whenChanged"})) {
        records.push_back(std::move(r));
      }
    }
    return testing::StructureOrder(records);
  }

  // The user with that common name as the domain's controller gives it
  // first (the directory's first match, as the export takes it).
  LdifRecord User(const std::string& key, const std::string& cn) {
    LdifRecord& user = users_[key + "/" + cn];
    if (user.dn.empty()) {
      std::vector<std::string> attributes = testing::UserParameterAttributes();
      attributes.push_back("objectSid");
      auto records = Search(key, Base(key), "(&(objectCategory=person)(objectClass=user)(cn=" +
                                                testing::FilterValue(cn) + "))", attributes);
      if (!records.empty()) user = records[0];
    }
    return user;
  }
  std::string ParameterLine(const DomainText& d, const std::string& cn) {
    const LdifRecord user = User(d.key, cn);
    return testing::UserParameterLine(user, d.short_name, SidText(user.First("objectsid")));
  }
  std::string SidOf(const std::string& key, const std::string& cn) { return SidText(User(key, cn).First("objectsid")); }

  std::map<std::string, LdifRecord> users_;
};

TEST_F(TwoDomainLists, NodeListsAsTheOtherDomainsControllerGivesThem) {
  struct Case {
    DomainText domain;
    bool users;
    std::string node;
    bool disabled;
  };
  std::vector<Case> cases{{Default(), true, "OU=Corp," + Base("A"), false}};
  for (const DomainText& b : Texts()) {
    cases.push_back({b, true, "OU=Corp," + Base("B"), false});
    cases.push_back({b, true, Base("B"), true});
    cases.push_back({b, false, "OU=Corp," + Base("B"), true});
    cases.push_back({b, false, Base("B"), false});
  }
  // the default domain again, after the calls for the other one
  cases.push_back({Default(), true, "OU=Corp," + Base("A"), false});
  cases.push_back({Default(), false, Base("A"), true});
  std::vector<std::vector<std::string>> steps;
  for (const Case& c : cases) {
    steps.push_back({c.users ? "users-from" : "computers-from", c.domain.text, c.node, c.disabled ? "1" : "0"});
  }
  TempFolder temp;
  auto results = MakeHost(temp).Run(steps);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::vector<std::string> expected = NodeLines(c.domain, c.users, c.node, c.disabled);
    Result r = Parse(results[i]);
    EXPECT_EQ(r.status, "0") << results[i];
    EXPECT_EQ(Lines(ReadFile(r.path)), expected) << c.domain.text << " " << c.node << " " << c.disabled;
    EXPECT_EQ(r.count, expected.size());
    EXPECT_GE(expected.size(), 2u) << c.node;
  }
}

TEST_F(TwoDomainLists, StructureScansAndWorkersOfTheOtherDomain) {
  std::vector<std::vector<std::string>> steps{{"structure"}};
  for (const DomainText& b : Texts()) {
    steps.push_back({"structure-from", b.text});
    steps.push_back({"start", b.text});
    steps.push_back({"wait", "last"});
  }
  steps.push_back({"structure-from", ""});
  TempFolder temp;
  auto results = MakeHost(temp).Run(steps);
  const std::vector<std::string> a = testing::StructureLines(Nodes("A")), b = testing::StructureLines(Nodes("B"));
  ASSERT_EQ(results.size(), 2 + 3 * Texts().size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].compare(0, 2, "0;") == 0) continue;  // a worker's start
    Result r = Parse(results[i]);
    const bool default_domain = i == 0 || i + 1 == results.size();
    EXPECT_EQ(r.status, "0") << results[i];
    EXPECT_EQ(testing::OrderedLines(ReadFile(r.path)), default_domain ? a : b) << i;
    EXPECT_EQ(r.count, (default_domain ? a : b).size());
  }
  EXPECT_NE(a, b);
}

TEST_F(TwoDomainLists, NodePathsOfTheOtherDomain) {
  const std::vector<DirectoryNode> b = Nodes("B"), a = Nodes("A");
  std::string guids, expected, guids_of_a;
  for (const DirectoryNode& n : b) {
    guids += n.object_guid;
    expected += F(testing::NodePath(n.distinguished_name));
  }
  for (const DirectoryNode& n : a) guids_of_a += n.object_guid;
  ASSERT_NE(expected.find("{{Corp / Staff / Engineering}}"), std::string::npos);
  std::vector<std::vector<std::string>> steps;
  for (const DomainText& d : Texts()) {
    steps.push_back({"paths", d.text, guids});
    steps.push_back({"paths", d.text, guids_of_a});  // no node of the default domain is found there
  }
  steps.push_back({"paths", "", guids});  // nor one of the other domain in the default one
  TempFolder temp;
  auto results = MakeHost(temp).Run(steps);
  ASSERT_EQ(results.size(), steps.size());
  for (std::size_t i = 0; i + 1 < results.size(); i += 2) {
    EXPECT_EQ(results[i], expected) << steps[i][1];
    EXPECT_EQ(results[i + 1], "") << steps[i][1];
  }
  EXPECT_EQ(results.back(), "");
}

TEST_F(TwoDomainLists, UserParameterLinesOfTheOtherDomain) {
  const std::vector<std::string> names = {"Pat Params", "Quinn NoAt", "Alice Tester", "Star *(x)"};
  std::string name_list;
  for (const std::string& n : names) name_list += "{{" + n + "}}";
  std::vector<DomainText> domains = Texts();
  domains.insert(domains.begin(), Default());
  domains.push_back(Default());
  std::vector<std::vector<std::string>> steps;
  std::vector<std::string> expected;
  for (const DomainText& d : domains) {
    std::string lines, sids;
    for (const std::string& n : names) {
      lines += ParameterLine(d, n);
      sids += "{{" + SidOf(d.key, n) + "}}";
    }
    steps.push_back({"params-from", d.text, name_list, "0"});
    steps.push_back({"params-sid", d.text, sids, "0"});
    expected.insert(expected.end(), {lines, lines});
  }
  TempFolder temp;
  auto results = MakeHost(temp).Run(steps);
  ASSERT_EQ(results.size(), steps.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    Result r = Parse(results[i]);
    EXPECT_EQ(r.status, "0") << steps[i][0] << " " << steps[i][1];
    EXPECT_EQ(r.count, names.size());
    EXPECT_EQ(ReadFile(r.path), expected[i]) << steps[i][0] << " " << steps[i][1];
  }
}

TEST_F(TwoDomainLists, FieldSetComputersOfTheOtherDomain) {
  const std::string node = "OU=Params,OU=Corp," + Base("B");
  std::vector<std::vector<std::string>> steps{{"fields-objects", ""}};
  for (const DomainText& d : Texts()) steps.push_back({"fset-computers", d.text, node, "1"});
  TempFolder temp;
  auto results = MakeHost(temp).Run(steps);
  ASSERT_EQ(results.size(), steps.size());
  EXPECT_EQ(results[0], "{{0}}");
  const auto records = Search("B", node, testing::kComputersFilter, {"*", "parentGUID"});
  for (std::size_t i = 1; i < results.size(); ++i) {
    const DomainText d = Texts()[i - 1];
    std::vector<std::string> expected;
    for (const LdifRecord& r : records) {
      expected.push_back(testing::FieldSetComputerLine(r, d.dotted, SidText(r.First("objectsid")),
                                                       GuidText(r.First("parentguid"))));
    }
    std::sort(expected.begin(), expected.end());
    Result r = Parse(results[i]);
    EXPECT_EQ(r.status, "0") << d.text;
    EXPECT_EQ(Lines(ReadFile(r.path)), expected) << d.text;
    EXPECT_EQ(expected.size(), 2u);
  }
}

TEST_F(TwoDomainLists, LegacyListsOfTheOtherDomain) {
  std::vector<std::string> users;
  for (const LdifRecord& r : Search("B", Base("B"), testing::kUsersFilter,
                                    {"cn", "description", "displayName", "userAccountControl"})) {
    if (!testing::Disabled(r)) users.push_back(testing::LegacyUserLine(r));
  }
  std::sort(users.begin(), users.end());
  TempFolder temp;
  auto results = MakeHost(temp).Run({{"user-list", B("DNS_DOMAIN")}, {"user-list", B("NETBIOS")}});
  ASSERT_EQ(results.size(), 2u);
  for (const std::string& result : results) {
    Result r = Parse(result);
    EXPECT_EQ(r.status, "0") << result;
    EXPECT_EQ(Lines(ReadFile(r.path)), users);
  }
}

// Each call of the user parameter lines names its own marker, so that its
// trace file is found; the cached search object is numbered by its open.
TEST_F(TwoDomainLists, TheCachedSearchObjectIsReopenedOnlyForAnotherPath) {
  const std::string dns = B("DNS_DOMAIN");
  struct Call {
    std::string domain;
    bool of_b;
    const char* before;  // the search object's number before and after the call
    const char* after;
  } calls[] = {
      {"", false, "00000000", "00000001"},          {A("DNS_DOMAIN"), false, "00000001", "00000001"},
      {dns, true, "00000001", "00000002"},          {dns, true, "00000002", "00000002"},
      {B("NETBIOS"), true, "00000002", "00000003"},  // LDAP://B
      {B("BASE_DN"), true, "00000003", "00000004"},  // LDAP://b.test again
      {"", false, "00000004", "00000005"},
  };
  testing::HostCopy program;
  program.TraceOn();
  TempFolder temp;
  std::vector<std::vector<std::string>> steps;
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    steps.push_back({"params-from", calls[i].domain, "{{Alice Tester}}{{marker" + std::to_string(i) + "}}", "0"});
  }
  auto results = MakeHost(temp, program.Path()).Run(steps);
  ASSERT_EQ(results.size(), std::size(calls));
  std::map<std::string, std::string> traces;  // marker -> trace
  for (const std::string& name : temp.Files()) {
    const std::string text = ReadFile(temp.Path() + "/" + name);
    const std::size_t at = text.find("}}{{marker");
    if (name.rfind("_A", 0) == 0 && text.rfind("!\r\nGetParametersForADUsersList Start", 0) == 0 &&
        at != std::string::npos) {
      traces[text.substr(at + 4, text.find("}}", at + 4) - at - 4)] = text;
    }
  }
  const std::string a_line = ParameterLine(Default(), "Alice Tester");
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    const Call& c = calls[i];
    Result r = Parse(results[i]);
    EXPECT_EQ(r.status, "0") << c.domain;
    const std::string line = c.of_b ? ParameterLine(Texts()[c.domain == B("NETBIOS") ? 2 : 0], "Alice Tester") : a_line;
    EXPECT_EQ(ReadFile(r.path), line) << c.domain;
    const std::string& trace = traces["marker" + std::to_string(i)];
    EXPECT_NE(trace.find("ConnectToDomain Start ...\r\nLDAP://"), std::string::npos) << i;
    EXPECT_NE(trace.find(std::string("pGlobalDS - ") + c.before + "\r\nReturn code - true\r\npGlobalDS - " + c.after +
                         "\r\n"),
              std::string::npos)
        << i << ": " << trace.substr(0, 600);
  }
}

}  // namespace
}  // namespace fnk::tools
