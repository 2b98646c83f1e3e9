// Unit text written on installation, and the unit reader.
#include <gtest/gtest.h>

#include "fnk/service/unit_file.hpp"

namespace fnk::service {
namespace {

TEST(UnitFileTest, UnitNames) {
  EXPECT_EQ(UnitName("Fennick Service"), "fennick-service.service");
  EXPECT_EQ(UnitName("A/b\\c.d"), "a-b-c-d.service");
}

TEST(UnitFileTest, ExecPathQuotingTable) {
  struct Case {
    std::string path;
    std::optional<std::string> quoted;
  } cases[] = {
      {"/opt/fennick/fnksrv", "\"/opt/fennick/fnksrv\""},
      {"/opt/Fennick Server/fnksrv", "\"/opt/Fennick Server/fnksrv\""},
      {"/opt/100%/$HOME/a\\b/it's", "\"/opt/100%%/$$HOME/a\\\\b/it's\""},
      {"/opt/\"quoted\"/fnksrv", std::nullopt},
      {"/opt/new\nline/fnksrv", std::nullopt},
      {"/opt/tab\t/fnksrv", std::nullopt},
      {"relative/fnksrv", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteExecPath(c.path), c.quoted) << c.path;
  const std::string longPath = "/" + std::string(4000, 'p') + "/fnksrv";  // no length limit
  EXPECT_EQ(QuoteExecPath(longPath), "\"" + longPath + "\"");
}

TEST(UnitFileTest, TheServiceUnit) {
  const std::optional<std::string> text = UnitText({"Fennick Service", "/opt/f%/fnksrv", {"Fennick", "Service"}, false});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Unit]\nDescription=Fennick Service\n\n[Service]\nType=notify\nNotifyAccess=main\n"
            "ExecStart=\"/opt/f%%/fnksrv\" Fennick Service\nExecReload=/bin/kill -HUP $MAINPID\n"
            "KillMode=process\nRestart=no\n\n[Install]\nWantedBy=multi-user.target\n");
  const std::vector<UnitEntry> entries = ParseUnitFile(*text);
  EXPECT_EQ(UnitValue(entries, "Service", "KillMode"), "process");
  EXPECT_FALSE(UnitValue(entries, "Unit", "RefuseManualStart"));

  const std::optional<std::string> disabled = UnitText({"Fennick Service", "/opt/fnksrv", {}, true});
  ASSERT_TRUE(disabled);
  EXPECT_TRUE(UnitBoolean(*UnitValue(ParseUnitFile(*disabled), "Unit", "RefuseManualStart")));
  EXPECT_FALSE(UnitText({"Fennick Service", "/opt/fnksrv", {"two words"}, false}));
  EXPECT_FALSE(UnitText({"Bad\nName", "/opt/fnksrv", {}, false}));
}

TEST(UnitFileTest, ReaderTable) {
  const std::vector<UnitEntry> entries = ParseUnitFile(
      "Orphan=before any section\n"
      "# comment\n; comment\n"
      "[Unit]\n"
      "  Description = spaced value  \r\n"
      "RefuseManualStart=no\n"
      "RefuseManualStart=YES\n"
      "[Service]\n"
      "ExecStart=/bin/a \\\n"
      "   --flag\n"
      "=no key\n"
      "\r\t = blank key\n"
      "junk line\n"
      "[Broken\n"
      "Last=\\");
  EXPECT_EQ(UnitValue(entries, "Unit", "Description"), "spaced value");
  EXPECT_TRUE(UnitBoolean(*UnitValue(entries, "Unit", "RefuseManualStart")));
  EXPECT_EQ(UnitValue(entries, "Service", "ExecStart"), "/bin/a  --flag");
  EXPECT_EQ(UnitValue(entries, "Service", "Last"), "\\");
  EXPECT_FALSE(UnitValue(entries, "", "Orphan"));
  for (const UnitEntry& entry : entries) EXPECT_FALSE(entry.key.empty());
  for (const char* yes : {"1", "yes", "True", "ON"}) EXPECT_TRUE(UnitBoolean(yes));
  for (const char* no : {"0", "no", "", "yess"}) EXPECT_FALSE(UnitBoolean(no));
}

}  // namespace
}  // namespace fnk::service
