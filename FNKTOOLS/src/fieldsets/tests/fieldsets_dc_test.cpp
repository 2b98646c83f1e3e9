// The field-set exports through the C interface (dlopen in a host process)
// against the test domain controller; expected lines come from ldapsearch
// and ldbsearch of the same objects. Skips without the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

#include "dc_host.hpp"
#include "list_result.hpp"

namespace fnk::tools {
namespace {

using directory::testing::DcSetting;
using testing::Base;
using testing::BraceField;
using testing::Host;
using testing::LdapSearch;
using testing::Join;
using testing::LdbSearch;
using testing::LdifRecord;
using testing::Lines;
using testing::OrderedLines;
using testing::Parse;
using testing::ReadFile;
using testing::Result;
using testing::TempFolder;

// The Params OU inside the Corp OU of the test base, where the node lists are taken.
std::string Params() { return "OU=Params,OU=Corp," + Base(); }
// Casts through unsigned char so that bytes above 127 reach tolower as a valid argument.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first person user with this cn, or an empty record when the search finds none.
LdifRecord UserRecord(const std::string& cn) {
  auto records = LdapSearch(Base(), "(&(objectCategory=person)(objectClass=user)(cn=" + cn + "))", {"*"});
  return records.empty() ? LdifRecord() : records[0];
}

// ldbsearch gives objectSid as text, the form the output lines carry.
std::string Sid(const std::string& dn) { return LdbSearch(dn, "(objectClass=*)", "base")[dn].First("objectsid"); }

// The users line of the table set; mail_column replaces the EmailAddress field.
std::string TableUserLine(const LdifRecord& r, const std::string& mail_column) {
  std::string upn = Join(r, "userPrincipalName");
  // Only the part before '@' is kept. A UPN without '@' stays whole, since find returns npos and
  // substr then keeps everything.
  upn = upn.substr(0, upn.find('@'));
  std::string expires = r.First("accountexpires");
  // The test users are expected to have an empty AccountExpires field, which is why the line ends
  // in a bare tab; the check pins accountExpires to empty, 0 or the largest 64-bit value.
  EXPECT_TRUE(expires.empty() || expires == "0" || expires == "9223372036854775807") << expires;
  const std::string dns = DcSetting("FNK_DC_DNS_DOMAIN");
  // The Domain field is the first label of the DNS domain followed by a backslash: "corp.test"
  // gives "corp\".
  return Join(r, "cn") + "\t" + Join(r, "displayName") + "\t" + Join(r, "description") + "\t" + mail_column + "\t" +
         Join(r, "telephoneNumber") + "\t" + Join(r, "pager") + "\t" + Join(r, "mobile") + "\t" + upn + "\t" +
         Join(r, "sAMAccountName") + "\t" + Join(r, "company") + "\t" + Join(r, "department") + "\t" +
         Join(r, "title") + "\t" + dns.substr(0, dns.find('.')) + "\\\t" + Sid(r.dn) + "\t" + Join(r, "givenName") +
         "\t" + Join(r, "sn") + "\t" + Join(r, "initials") + "\t" + Join(r, "ipPhone") + "\t" +
         Join(r, "otherIpPhone") + "\t" + Join(r, "otherTelephone") + "\t" + Join(r, "employeeID") + "\t";
}

// Twenty-two tab-separated names, one for each field that TableUserLine writes.
const char kUsersHeader[] =
    "cn\tFullName\tDescription\tEmailAddress\tTelephoneNumber\tTelephonePager\tTelephoneMobile\t"
    "UserPrincipalName\tsAMAccountName\tCompany\tDepartment\tTitle\tDomain\tObjectSID\tFirstName\tLastName\t"
    "Initials\tIPPhone\tOtherIPPhone\tOtherTelephone\tEmployeeID\tAccountExpires";

// The computers of the Params node as the table set writes them; cn_twice
// makes the CnName field "${CN}$/${CN}$".
std::vector<std::string> TableComputerLines(bool with_disabled, bool cn_twice) {
  // ldapsearch supplies the values, and ldbsearch supplies objectSid and parentGUID as text; the
  // GUID is then upper-cased and braced. The lines are sorted before they are returned.
  auto records = LdapSearch(Params(), "(&(objectCategory=computer)(objectClass=computer))", {"*"});
  auto texts = LdbSearch(Params(), "(objectClass=computer)");
  std::vector<std::string> lines;
  for (const LdifRecord& r : records) {
    if (testing::Disabled(r) && !with_disabled) continue;
    std::string guid = texts[r.dn].First("parentguid");
    for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    lines.push_back(testing::FieldSetComputerLine(r, DcSetting("FNK_DC_DNS_DOMAIN"), texts[r.dn].First("objectsid"),
                                                  "{" + guid + "}", cn_twice));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class FieldSetsDc : public ::testing::Test {
 protected:
  // Each test is skipped when no test controller is configured.
  void SetUp() override { FNK_REQUIRE_TEST_DC(); }
  std::string Write(const TempFolder& temp, const std::string& name, const std::string& text) {
    std::string path = temp.Path() + "/" + name;
    // Binary mode keeps the CR LF and LF endings exactly as the test builds them.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(FieldSetsDc, UsersLinesOfTheTableSetAndAnOverride) {
  TempFolder temp;
  Host host(temp);
  const LdifRecord pat = UserRecord("Pat Params"), quinn = UserRecord("Quinn NoAt");
  const std::string sids = "{{" + Sid(pat.dn) + "}}{{not a sid}}{{" + Sid(quinn.dn) + "}}";
  // The first fset-sid runs before any fields-objects call and so answers "23"; fields-objects
  // with empty text then loads the table set. The SID list holds one entry that is not a SID, and
  // the count of 2 shows it is skipped.
  auto results = host.Run({{"fset-sid", "", sids, "1"},
                           {"fields-objects", ""},
                           {"fset-sid", "", sids, "1"},
                           {"fset-sid", DcSetting("FNK_DC_DNS_DOMAIN"), sids, "2"},
                           {"fields-objects", "{{USER}}{{mail}}{{$mail$ ($telephoneNumber$)}}"},
                           {"fset-sid", "", sids, "0"},
                           {"fset-sid", "", "{{}}", "1"}});
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(results[0], "{{23}}");
  EXPECT_EQ(results[1], "{{0}}");
  const std::vector<std::string> table = {TableUserLine(pat, Join(pat, "mail")),
                                          TableUserLine(quinn, Join(quinn, "mail"))};
  Result r = Parse(results[2]);
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 2u);
  std::vector<std::string> expected{kUsersHeader};
  expected.insert(expected.end(), table.begin(), table.end());
  EXPECT_EQ(OrderedLines(ReadFile(r.path)), expected);
  // With an explicit domain and the last argument 2, the file holds the same lines without the
  // header.
  EXPECT_EQ(OrderedLines(ReadFile(Parse(results[3]).path)), table);
  // the override: mail and the telephone number in brackets
  EXPECT_EQ(OrderedLines(ReadFile(Parse(results[5]).path)),
            (std::vector<std::string>{
                TableUserLine(pat, Join(pat, "mail") + " (" + Join(pat, "telephoneNumber") + ")"),
                TableUserLine(quinn, Join(quinn, "mail") + " ()")}));
  Result none = Parse(results[6]);
  // An empty SID list answers "17", yet the header line is still written.
  EXPECT_EQ(none.status, "17");
  EXPECT_EQ(ReadFile(none.path), std::string(kUsersHeader) + "\r\n");
}

TEST_F(FieldSetsDc, ComputersLinesOfTheTableSetAndOfAFile) {
  TempFolder temp;
  Host host(temp);
  // One comment line, then thirteen field lines with CR LF endings; the second line puts
  // "$cn$/$cn$" where the table set has its CnName field.
  std::string list = "# computers\n";
  for (const char* line : {"$displayName$", "$cn$/$cn$", "$description$", "$distinguishedName$", "$dNSHostName$",
                           "$name$", "$managedBy$", "$userAccountControl$", "$objectSid$", "$cn$", "$whenChanged$",
                           "$parentGuid$", "$cn$"}) {
    list += std::string(line) + "\r\n";
  }
  const std::string file = Write(temp, "computers.txt", list);
  // clear-computers gives no answer of its own, so nine calls yield eight results.
  auto results = host.Run({{"fields-objects", ""},
                           {"fset-computers", "", Params(), "0"},
                           {"fset-computers", "", Params(), "1"},
                           {"fields-computers", file},
                           {"fset-computers", DcSetting("FNK_DC_DNS_DOMAIN"), Params(), "1"},
                           {"fset-computers", "", "", "1"},
                           {"fset-computers", "unknown.example.test", Params(), "1"},
                           {"clear-computers"},
                           {"fset-computers", "", Params(), "1"}});
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results[0], "{{0}}");
  for (int i : {1, 2}) {
    Result r = Parse(results[i]);
    std::vector<std::string> expected = TableComputerLines(i == 2, false);
    EXPECT_EQ(r.status, "0");
    EXPECT_EQ(r.count, expected.size());
    // The Params OU holds two computers, one of them disabled, so 0 lists one line and 1 lists
    // two.
    EXPECT_EQ(expected.size(), i == 2 ? 2u : 1u);
    EXPECT_EQ(Lines(ReadFile(r.path)), expected) << i;
  }
  std::string all = ReadFile(Parse(results[2]).path);
  // Values go out as stored: the percent sign and the ${CN}$ text in a description are not
  // expanded.
  EXPECT_NE(all.find("{{100%}}"), std::string::npos);
  EXPECT_NE(all.find("{{disabled ${CN}$}}"), std::string::npos);
  EXPECT_EQ(results[3], "{{0}}");
  Result from_file = Parse(results[4]);
  EXPECT_EQ(Lines(ReadFile(from_file.path)), TableComputerLines(true, true));
  // An empty node answers "0" with no lines, an unknown domain answers "12", and after
  // clear-computers the set answers "23".
  EXPECT_EQ(Parse(results[5]).count, 0u);
  EXPECT_EQ(Parse(results[5]).status, "0");
  EXPECT_EQ(Parse(results[6]).status, "12");
  EXPECT_EQ(results[7], "{{23}}");
}

// The closure of a class over ldapsearch's classSchema entries.
std::vector<std::string> Closure(const std::vector<LdifRecord>& classes, const std::string& name, bool mandatory) {
  // Classes are matched on lower-cased names, and the record lookups below use lower-case
  // attribute keys.
  std::map<std::string, const LdifRecord*> by_name;
  for (const LdifRecord& r : classes) by_name[Lower(r.First("ldapdisplayname"))] = &r;
  // seen holds every class ever queued, so a class reached along several paths, or through a loop
  // of subClassOf links, is expanded only once.
  std::set<std::string> seen{Lower(name)};
  std::deque<std::string> todo{name};
  std::map<std::string, std::string> must, may;
  while (!todo.empty()) {
    auto it = by_name.find(Lower(todo.front()));
    todo.pop_front();
    // A class name without a classSchema entry adds nothing.
    if (it == by_name.end()) continue;
    const LdifRecord& r = *it->second;
    auto take = [&](const char* a, std::map<std::string, std::string>& into) {
      auto v = r.values.find(a);
      if (v != r.values.end()) {
        // emplace keeps the first spelling met for each lower-cased name.
        for (const std::string& s : v->second) into.emplace(Lower(s), s);
      }
    };
    take("mustcontain", must);
    take("systemmustcontain", must);
    take("maycontain", may);
    take("systemmaycontain", may);
    for (const char* a : {"subclassof", "auxiliaryclass", "systemauxiliaryclass"}) {
      auto v = r.values.find(a);
      if (v == r.values.end()) continue;
      for (const std::string& s : v->second) {
        if (seen.insert(Lower(s)).second) todo.push_back(s);
      }
    }
  }
  std::vector<std::string> out;
  // The output follows the map's lower-cased key order, and the optional list leaves out any name
  // that is also mandatory. For user, the mandatory list comes out as cn, instanceType,
  // nTSecurityDescriptor, objectCategory, objectClass, objectSid, sAMAccountName, which is the
  // order of their lower-case forms.
  for (const auto& [key, value] : mandatory ? must : may) {
    if (mandatory || !must.count(key)) out.push_back(value);
  }
  return out;
}

TEST_F(FieldSetsDc, AttributeListIsTheSchemaClosure) {
  TempFolder temp;
  Host host(temp);
  auto classes = LdapSearch("CN=Schema,CN=Configuration," + Base(), "(objectClass=classSchema)",
                            {"lDAPDisplayName", "subClassOf", "auxiliaryClass", "systemAuxiliaryClass",
                             "mustContain", "systemMustContain", "mayContain", "systemMayContain"});
  std::vector<std::string> expected;
  for (const char* kind : {"user", "computer"}) {
    for (bool mandatory : {true, false}) {
      for (const std::string& name : Closure(classes, kind, mandatory)) {
        // The expected order is user mandatory, user optional, computer mandatory, computer
        // optional; each line names the attribute and then the kind.
        expected.push_back("{{" + name + "}}{{" + (std::string(kind) == "user" ? "USER" : "COMPUTER") + "}}");
      }
    }
  }
  EXPECT_EQ(Closure(classes, "user", true),
            (std::vector<std::string>{"cn", "instanceType", "nTSecurityDescriptor", "objectCategory", "objectClass",
                                      "objectSid", "sAMAccountName"}));
  Result r = Parse(host.Run1({"attributes"}));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, expected.size());
  EXPECT_EQ(OrderedLines(ReadFile(r.path)), expected);
  EXPECT_GT(expected.size(), 200u);
}

TEST_F(FieldSetsDc, OverrideAnswers) {
  TempFolder temp;
  Host host(temp);
  const std::string sid = Sid(UserRecord("Pat Params").dn);
  std::string users = "# users\n";
  // Twenty-two field lines, all "$cn$" except the second, which is "$givenName$!".
  for (int i = 1; i <= 22; ++i) users += (i == 2 ? "$givenName$!" : "$cn$") + std::string("\n");
  const std::string file = Write(temp, "users.txt", users);
  auto results = host.Run({
      {"fields-objects", "{{USER}}{{mail}}{{$foo$ $FOO$ $foo$}}\n{{DEPARTM}}{{cn}}{{$bar$}}\n{{user}}{{MAIL}}{{$mail$}}"},
      {"fields-objects", "{{USER}}{{EmailAddress}}{{$mail$}}\n{{OTHER}}{{mail}}{{$nope$}}\n{{USER}}{{mail}}{{none}}"},
      {"fields-users", file},
      {"fields-objects", "{{USER}}{{mail}}{{$mail$}}\n{{USER}}{{mail}}{{$mail$}}{{four}}"},
      {"fset-sid", "", "{{" + sid + "}}", "0"},
      {"fields-objects", "{{USER}}{{displayname}}{{$givenName$ $sn$}}\n\n{{bad}}"},
      {"fset-sid", "", "{{" + sid + "}}", "0"},
      {"fields-objects", "{{DEPARTM}}{{cn}}{{$cn$/$cn$}}\r\n{{USER}}{{Domain}}{{$sn$}}"},
      {"fset-computers", "", Params(), "1"},
      {"fset-sid", "", "{{" + sid + "}}", "0"},
  });
  ASSERT_EQ(results.size(), 10u);
  // The first batch refuses foo and FOO for USER and bar for DEPARTM, so the answer is "26" with
  // the report.
  EXPECT_EQ(results[0], "{{26}}{{DEPARTM=bar}}{{USER=foo, FOO}}");
  // Sections for EmailAddress and OTHER, and a format without macros, still answer "0".
  EXPECT_EQ(results[1], "{{0}}");
  EXPECT_EQ(results[2], "{{0}}");
  EXPECT_EQ(results[3], "{{24}}");
  // "24" keeps the set the file loaded
  std::string line = ReadFile(Parse(results[4]).path);
  // Cn, then the given name with '!', then cn again: the first three fields of the file.
  EXPECT_EQ(line.rfind("Pat Params\tPat!\tPat Params\t", 0), 0u) << line;
  // A blank line and a one-field line in the batch still answer "0".
  EXPECT_EQ(results[5], "{{0}}");
  line = ReadFile(Parse(results[6]).path);
  // After this override the third field carries the description again. The set the file loaded is
  // no longer in force, and the displayname override has reached the second field.
  EXPECT_EQ(line.rfind("Pat Params\tPat Params\ttab here\t", 0), 0u) << line;
  EXPECT_EQ(results[7], "{{0}}");
  // the last computers field (cn), not CnName; the Domain field still the domain
  EXPECT_NE(ReadFile(Parse(results[8]).path).find("}}{{PC100/PC100}}\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(Parse(results[9]).path).find("\tAnalyst\tcorp\\\t"), std::string::npos);

  // not in a domain: "25", nothing changes
  Host outside(temp);
  // The URI points this host at a local port, and its answers are those of a host not in a domain.
  // The attributes export still writes an empty file with status 25, and fset-sid answers "23"
  // because this host never loaded a set.
  outside.Set("FNKTOOLS_LDAP_URI", "ldap://127.0.0.1:9");
  auto out = outside.Run({{"fields-objects", "{{USER}}{{mail}}{{$mail$}}"}, {"attributes"}, {"fset-sid", "", "{{" + sid + "}}", "0"}});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "{{25}}");
  Result attributes = Parse(out[1]);
  EXPECT_EQ(attributes.status, "25");
  EXPECT_EQ(attributes.count, 0u);
  EXPECT_EQ(ReadFile(attributes.path), "");
  EXPECT_EQ(out[2], "{{23}}");
}

TEST_F(FieldSetsDc, FieldListFilesThroughTheExports) {
  TempFolder temp;
  Host host(temp);
  const std::string sid = Sid(UserRecord("Pat Params").dn);
  std::string users;
  // Twenty-two lines of "$cn$\n", five bytes each.
  for (int i = 1; i <= 22; ++i) users += "$cn$\n";
  std::string thirty = users;
  // Replacing the first "$cn$" with nine macros gives 30 macros over 22 lines; the file is
  // accepted and still yields one output line.
  thirty.replace(0, 4, "$cn$ $a$ $b$ $c$ $d$ $e$ $f$ $g$ $h$");
  std::string ten = users;
  // Offset 50 is the start of the eleventh line, so a blank line follows the first ten. That file
  // answers "21" and leaves no usable set, as the "23" after it shows.
  ten.insert(10 * 5, "\n");
  const std::string fifo = temp.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto results = host.Run({{"fields-users", Write(temp, "u22", users)},
                           {"fset-sid", "", "{{" + sid + "}}", "1"},
                           {"fields-users", Write(temp, "u30", thirty)},
                           {"fset-sid", "", "{{" + sid + "}}", "0"},
                           {"fields-users", Write(temp, "u10", ten)},
                           {"fset-sid", "", "{{" + sid + "}}", "0"},
                           {"fields-users", temp.Path()},
                           {"fields-users", fifo},
                           {"fields-users", temp.Path() + "/missing"},
                           {"fields-users", Write(temp, "u22", users)},
                           {"clear-objects"},
                           {"fset-sid", "", "{{" + sid + "}}", "0"},
                           {"fset-computers", "", Params(), "0"}});
  ASSERT_EQ(results.size(), 12u);
  EXPECT_EQ(results[0], "{{0}}");
  // Every field shows cn except the Domain field, which keeps "corp\" even under a $cn$ format.
  EXPECT_EQ(ReadFile(Parse(results[1]).path), std::string(kUsersHeader) + "\r\n" +
                                                  "Pat Params\tPat Params\tPat Params\tPat Params\tPat Params\t"
                                                  "Pat Params\tPat Params\tPat Params\tPat Params\tPat Params\t"
                                                  "Pat Params\tPat Params\tcorp\\\tPat Params\tPat Params\t"
                                                  "Pat Params\tPat Params\tPat Params\tPat Params\tPat Params\t"
                                                  "Pat Params\tPat Params\r\n");
  EXPECT_EQ(results[2], "{{0}}");
  EXPECT_EQ(Parse(results[3]).count, 1u);
  EXPECT_EQ(results[4], "{{21}}");
  EXPECT_EQ(results[5], "{{23}}");
  EXPECT_EQ(results[6], "{{22}}");
  // A directory, a FIFO and a missing path each answer "22".
  EXPECT_EQ(results[7], "{{22}}");
  EXPECT_EQ(results[8], "{{22}}");
  EXPECT_EQ(results[9], "{{0}}");
  // clear-objects gives no answer of its own; after it, both exports answer "23".
  EXPECT_EQ(results[10], "{{23}}");
  EXPECT_EQ(results[11], "{{23}}");
}

}  // namespace
}  // namespace fnk::tools
