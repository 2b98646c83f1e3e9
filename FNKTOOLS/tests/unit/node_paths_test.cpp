// Node paths by GUID: the path rule, the GUID list and the answer.
#include <gtest/gtest.h>

#include "domains/global_ds.hpp"
#include "paths/guid_list.hpp"
#include "paths/node_names.hpp"
#include "paths/node_path.hpp"
#include "structure_fixture.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using testing::GuidOf;

// OU and CN names are joined from the root down with " / ", and DC components are dropped. An OU
// found below a CN empties the path. An unescaped comma ends a name ("Smith"). A component of
// another type, such as O=, ends the path.
TEST(NodePaths, PathOfADistinguishedName) {
  const struct {
    const char* dn;
    const char* path;
  } cases[] = {
      {"OU=Sales,OU=Moscow,DC=corp,DC=example,DC=com", "Moscow / Sales"},
      {"CN=Computers,OU=Sales,DC=corp,DC=com", "Sales / Computers"},
      {"CN=Users,DC=corp,DC=com", "Users"},
      {"DC=corp,DC=com", ""},
      {"OU=Sub,CN=Box,DC=corp,DC=com", ""},
      {"CN=Smith, John,OU=Sales,DC=corp,DC=com", "Smith"},
      {"CN=Inner,CN=Outer,OU=Top,DC=a,DC=b", "Top / Outer / Inner"},
      {"OU=Sub,CN=Box,OU=Top,DC=a", ""},  // a CN= further on stops the OU
      {"CN=Last", "Last"},              // no comma after the last component
      {"OU=xDC=y,DC=z", "x"},           // the cut falls inside a name
      {"CN=a,O=Org,DC=corp", "a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NodePathOfDn(c.dn), c.path) << c.dn;
}

// The first three groups are stored byte-reversed (00112233 becomes 33 22 11 00), and the last two
// keep their order. Either letter case parses. Braces, exact group lengths, hex digits and hyphens
// are all required.
TEST(NodePaths, GuidTexts) {
  std::string octets;
  ASSERT_TRUE(GuidFromStringA("{00112233-4455-6677-8899-AABBCCDDEEFF}", octets));
  EXPECT_EQ(octets, std::string("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
  ASSERT_TRUE(GuidFromStringA("{00112233-4455-6677-8899-aabbccddeeff}", octets));
  for (const char* bad : {"", "{}", "00112233-4455-6677-8899-AABBCCDDEEFF", "{00112233-4455-6677-8899-AABBCCDDEEF}",
                          "{00112233-4455-6677-8899-AABBCCDDEEFG}", "{00112233+4455-6677-8899-AABBCCDDEEFF}",
                          "{0011223-34455-6677-8899-AABBCCDDEEFF}", "{00112233-4455-6677-8899-AABBCCDDEEFF}}",
                          "{ 0112233-4455-6677-8899-AABBCCDDEEFF}", "{-0112233-4455-6677-8899-AABBCCDDEEFF}"}) {
    EXPECT_FALSE(GuidFromStringA(bad, octets)) << bad;
  }
}

// Items are the texts between '{' and '}', and empty pieces are dropped. So outer braces are
// optional, and a comma between groups becomes an item of its own.
TEST(NodePaths, BraceLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitBraceList("{a}{b}"), (V{"a", "b"}));
  EXPECT_EQ(SplitBraceList("a}{b"), (V{"a", "b"}));
  EXPECT_EQ(SplitBraceList("{a},{b}"), (V{"a", ",", "b"}));
  EXPECT_EQ(SplitBraceList("{{}}}{"), V{});
  EXPECT_EQ(SplitBraceList(""), V{});
}

// directory_ stays a raw pointer to the tree that the context owns, so tests can add entries after
// loading. TearDown releases the global handle so no connection carries into the next test.
class NodeNames : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = testing::TreeDomain();
    directory_ = d.get();
    context_ = testing::LoadedContext(std::move(d));
  }
  void TearDown() override { ReleaseGlobalDS(); }
  std::string Ask(const std::string& domain, const std::string& guids) {
    return Get_AD_structure_nodes_names_by_ObjectGUIDs(*context_, domain, guids);
  }

  testing::TempFolder temp_;
  directory::MemoryDirectory* directory_ = nullptr;
  std::unique_ptr<ToolsContext> context_;
};

// Each request gets one field in request order, and duplicates are answered twice. A GUID that is
// missing, or names the domain itself, gets an empty field. The stray comma counts as a request.
// If every field would be empty, the answer is "". An unknown or refused domain also gives "".
TEST_F(NodeNames, AnswersOneFieldPerRequest) {
  const std::string a = GuidOf(6), sub = GuidOf(10), inner = GuidOf(8), domain = GuidOf(1);
  const std::string missing = GuidOf(99), smith = GuidOf(11);
  const struct {
    std::string domain, guids, answer;
  } cases[] = {
      {"corp.test", a + sub, "{{A}}{{A / Sub}}"},
      {"corp.test", inner + domain, "{{b / Outer / Inner}}{{}}"},
      {"corp.test", missing + a, "{{}}{{A}}"},
      {"corp.test", missing + missing, ""},
      {"corp.test", a + a, "{{A}}{{A}}"},
      {"corp.test", a.substr(1, 36) + "}{" + sub.substr(1, 36), "{{A}}{{A / Sub}}"},
      {"corp.test", a + "," + sub, "{{A}}{{}}{{A / Sub}}"},
      {"corp.test", smith, "{{Smith}}"},  // the cleaned comma ends the name
      {"corp.test", "", ""},
      {"", a, "{{A}}"},
      {"DC=corp,DC=test", a, "{{A}}"},
      {"other.test", a, ""},
      {"bad domain*", a, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.domain, c.guids), c.answer) << c.domain << " " << c.guids;
}

TEST_F(NodeNames, AGuidMatchesItsOwnOctetsOnly) {
  // {...AA...} in lower case names the same octets; a letter-case change of
  // octet values would not.
  std::string lower = GuidOf(6);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Ask("corp.test", lower), "{{A}}");
  EXPECT_EQ(Ask("corp.test", GuidOf('A')), "");
}

// The path field is 6 + 9000 + 2 = 9008 bytes, and 40 of them exceed kNodeNamesLimit. The answer
// stops after the last field that fits whole, so its size is floor(limit / 9008) fields.
TEST_F(NodeNames, ALongAnswerEndsWithAWholeField) {
  const std::string name(9000, 'n');
  directory_->domains["corp.test"].entries.push_back(
      testing::Node("OU=" + name + ",OU=A,DC=corp,DC=test", "organizationalUnit", 50, 6, name));
  std::string guids;
  for (int i = 0; i < 40; ++i) guids += GuidOf(50);
  std::string answer = Ask("corp.test", guids);
  const std::string field = "{{A / " + name + "}}";
  ASSERT_LE(answer.size(), kNodeNamesLimit);
  EXPECT_EQ(answer.size() % field.size(), 0u);
  EXPECT_EQ(answer.size() / field.size(), kNodeNamesLimit / field.size());
  EXPECT_EQ(answer.substr(answer.size() - field.size()), field);
}

}  // namespace
}  // namespace fnk::tools
