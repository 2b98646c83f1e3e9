// The GUID and SID formatters against the server's own objectGUID and
// objectSid: the octets from ldapsearch, the text from Samba's ldbsearch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "dc_environment.hpp"
#include "text/guid_text.hpp"
#include "ldif_records.hpp"
#include "run_process.hpp"
#include "text/sid_text.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using directory::testing::DcSetting;

// Compares GuidToText and SidToText on raw attribute octets from ldapsearch with the text
// ldbsearch prints for the same DN.
TEST(DcFormatters, ServerGuidsAndSidsGiveTheServersTexts) {
  FNK_REQUIRE_TEST_DC();
  // Organizational units contribute GUIDs without SIDs, while user objects contribute both.
  const std::string filter = "(|(objectClass=user)(objectClass=organizationalUnit))";
  auto octets = testing::RunProcess(
      {"/usr/bin/ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", DcSetting("FNK_DC_LDAPS_URI"), "-D",
       DcSetting("FNK_DC_USER_DN"), "-y", DcSetting("FNK_DC_USER_PASSWORD_FILE"), "-b", DcSetting("FNK_DC_BASE_DN"),
       filter, "objectGUID", "objectSid"},
      {{"LDAPTLS_CACERT", DcSetting("FNK_DC_CA_CERT")}});
  ASSERT_EQ(octets.exit_code, 0);
  testing::TempFolder folder;
  const std::string auth = folder.Path() + "/auth";
  {
    // ldbsearch's -A reads a credentials file of "username =" and "password =" lines. The password
    // file's content is written as it stands.
    std::ofstream out(auth);
    out << "username = alice\npassword = " << testing::ReadFile(DcSetting("FNK_DC_USER_PASSWORD_FILE")) << "\n";
  }
  // Read-only for the owner, as the file holds the password.
  chmod(auth.c_str(), 0600);
  auto texts = testing::RunProcess({"/usr/bin/ldbsearch", "--configfile=" + DcSetting("FNK_DC_SMB_CONF"), "-H",
                                    DcSetting("FNK_DC_LDAP_URI"), "-A", auth, "-b", DcSetting("FNK_DC_BASE_DN"),
                                    filter, "objectGUID", "objectSid"},
                                   {});
  ASSERT_EQ(texts.exit_code, 0);
  std::map<std::string, testing::LdifRecord> by_dn;
  for (auto& r : testing::ReadLdif(texts.out)) by_dn[r.dn] = r;

  int guids = 0, sids = 0;
  for (const auto& r : testing::ReadLdif(octets.out)) {
    // A DN missing from ldbsearch's output maps to an empty record, so that object's checks fail
    // with its DN attached.
    const testing::LdifRecord& text = by_dn[r.dn];
    std::string guid = text.First("objectguid");
    for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(GuidToText(r.First("objectguid")), "{" + guid + "}") << r.dn;
    ++guids;
    // Objects without objectSid, such as organizational units, count only toward the GUID total.
    if (!r.First("objectsid").empty()) {
      EXPECT_EQ(SidToText(r.First("objectsid")), text.First("objectsid")) << r.dn;
      ++sids;
    }
  }
  // Lower bounds keep a search that returns almost nothing from passing.
  EXPECT_GT(guids, 10);
  EXPECT_GT(sids, 8);
}

}  // namespace
}  // namespace fnk::tools
