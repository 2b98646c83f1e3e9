// The user parameter worker over the in-memory directory: the value rules
// and the searches it makes.
#include <gtest/gtest.h>

#include "domains/global_ds.hpp"
#include "list_result.hpp"
#include "memory_fixture.hpp"
#include "temp_folder.hpp"
#include "userparams/user_parameters.hpp"

namespace fnk::tools {
namespace {

using directory::AdsType;
using testing::ContextOver;
using testing::Parse;
using testing::ReadFile;
using testing::Result;

// Three users with different UPNs, each with a two-valued description holding a TAB and a CRLF,
// plus one person entry that is not a user.
std::unique_ptr<directory::MemoryDirectory> Users() {
  auto d = testing::SmallDomain();
  auto& entries = d->domains["corp.test"].entries;
  std::string cyrillic;
  // 258 repetitions of a two-byte UTF-8 sequence; with "@corp.test" appended, the 259-character
  // cut ends right at the '@'.
  for (int i = 0; i < 258; ++i) cyrillic += "\xD0\x96";
  struct User {
    const char* cn;
    std::string upn;
  } users[] = {
      {"Long Upn", std::string(300, 'x') + "@corp.test"},
      {"Cyrillic Upn", cyrillic + "@corp.test"},
      {"Plain", "plain"},
  };
  for (const User& u : users) {
    entries.push_back(testing::Object(std::string("CN=") + u.cn + ",DC=corp,DC=test", "person", "512", "\x09", ""));
    entries.back().columns.push_back({"userPrincipalName", AdsType::CaseIgnoreString, {u.upn}});
    entries.back().columns.push_back({"description", AdsType::CaseIgnoreString, {"a\tb", "line\r\nbreak"}});
  }
  // a match whose class is not user: no line
  entries.push_back(testing::Object("CN=Contact,DC=corp,DC=test", "person", "", "\x0A", ""));
  // The class values are replaced with top and contact, so the base read finds no "user" and no
  // line is written.
  entries.back().columns[1].values = {"top", "contact"};
  return d;
}

class UserParametersMemory : public ::testing::Test {
 protected:
  // The global session is released before and after each test, so none carries over between tests.
  void SetUp() override { ReleaseGlobalDS(); }
  void TearDown() override { ReleaseGlobalDS(); }
};

TEST_F(UserParametersMemory, UpnCutAtWholeCharactersThenAtTheAt) {
  testing::TempFolder temp;
  auto context = ContextOver(Users());
  // Four names, three lines: the contact is found but is not a user.
  Result r = Parse(GetParametersForADUsersListWorker(*context, "corp.test",
                                                     "{{Long Upn}}{{Cyrillic Upn}}{{Plain}}{{Contact}}", "", 0));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 3u);
  std::string cyrillic;
  for (int i = 0; i < 258; ++i) cyrillic += "\xD0\x96";
  const std::string rest = "\t\t\t\t\tcorp\\\t\t\t\t\t\t\t\t\r\n";
  // Worked example: 300 x's with no '@' keep 259; TAB becomes a blank and CRLF is dropped, so "a
  // b;linebreak"; the domain column holds "corp\".
  EXPECT_EQ(ReadFile(r.path), "Long Upn\t\ta b;linebreak\t\t\t\t\t" + std::string(259, 'x') + rest +
                                  "Cyrillic Upn\t\ta b;linebreak\t\t\t\t\t" + cyrillic + rest +
                                  "Plain\t\ta b;linebreak\t\t\t\t\tplain" + rest);
}

TEST_F(UserParametersMemory, NamesAndSidsGoIntoFiltersEscaped) {
  testing::TempFolder temp;
  auto directory = Users();
  auto* memory = directory.get();
  auto context = ContextOver(std::move(directory));
  // All three calls find nobody and end "17"; the filters they sent are checked below.
  Result r = Parse(GetParametersForADUsersListWorker(*context, "corp.test", "{{a*(b)\\}}", "", 1));
  EXPECT_EQ(r.status, "17");
  r = Parse(GetParametersForADUsersListWorker(*context, "corp.test", "", "{{S-1-5-21-1-2}}{{BA}}{{S-1-5}}", 0));
  EXPECT_EQ(r.status, "17");
  // a name too long for the filter is not searched
  r = Parse(GetParametersForADUsersListWorker(*context, "corp.test", "{{" + std::string(300, 'n') + "}}", "", 0));
  EXPECT_EQ(r.status, "17");
  std::vector<std::string> searches;
  // Only user searches are kept; the base reads of found objects use "(objectClass=*)".
  for (const std::string& f : memory->filters) {
    if (f.find("objectCategory=person") != std::string::npos) searches.push_back(f);
  }
  // "BA" and the 300-character name send no search; "S-1-5-21-1-2" has three sub-authorities, 21
  // (0x15), 1 and 2, each little-endian.
  EXPECT_EQ(searches, (std::vector<std::string>{
                          "(&(objectCategory=person)(objectClass=user)(cn=a\\2a\\28b\\29\\5c))",
                          "(&(objectCategory=person)(objectClass=user)(objectsid=\\01\\03\\00\\00\\00\\00\\00\\05"
                          "\\15\\00\\00\\00\\01\\00\\00\\00\\02\\00\\00\\00))",
                          "(&(objectCategory=person)(objectClass=user)(objectsid=\\01\\00\\00\\00\\00\\00\\00\\05))"}));
}

}  // namespace
}  // namespace fnk::tools
