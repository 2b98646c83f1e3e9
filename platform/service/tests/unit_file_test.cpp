// Unit text written on installation (checked by systemd itself), and the unit reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fnk/service/program_run.hpp"
#include "fnk/service/unit_file.hpp"
#include "fnk/testenv/fixture_skip.hpp"
#include "fnk/testenv/temp_folder.hpp"

namespace fnk::service {
namespace {

using fnk::testenv::TempFolder;
using fnk::testenv::WriteFile;

TEST(UnitFileTest, UnitNames) {
  EXPECT_EQ(UnitName("Fennick Service"), "fennick-service.service");
  // Letters are lowered, and '/', '\', '.' and spaces become '-' before the .service suffix.
  EXPECT_EQ(UnitName("A/b\\c.d"), "a-b-c-d.service");
}

// systemd-analyze verify on a unit file, in a mount namespace with a /run of its own (it
// touches /run otherwise): its exit code and messages.
service::ProgramResult Verify(const std::string& unit) {
  // unshare --mount gives the shell a private mount namespace, so the tmpfs over /run vanishes
  // with it. The unit path arrives as $0, and 2>&1 puts the analyser's messages into the output.
  return RunProgram("/usr/bin/unshare",
                    {"--mount", "/bin/sh", "-c", "/bin/mount -t tmpfs tmpfs /run && exec /usr/bin/systemd-analyze verify \"$0\" 2>&1",
                     unit});
}

TEST(UnitFileTest, ExecPathsAreWhatSystemdRuns) {
  // Without root the test is reported unavailable instead of failing.
  if (::geteuid() != 0) FNK_FIXTURE_UNAVAILABLE("systemd-analyze verify needs root for a mount namespace");
  TempFolder folder;
  struct Case {
    std::string folder;  // below the test's folder; the program is <folder>/fnksrv
    bool written;
  } cases[] = {
      {"plain", true},
      {"Fennick Server", true},
      {"100%", true},
      {"a$1", true},  // systemd takes the path as written: "$$" would be two dollars
      {"$HOME", true},
      {"\xD0\xA4\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xBA\xD1\x81", true},  // Cyrillic
      {"back\\slash", false},
      {"it's", false},
      {"say \"hi\"", false},
      {"bad\xFF", false},
      {"over\xC0\xAFlong", false},
      {"new\nline", false},
      {"tab\tbed", false},
      {"del\x7F", false},
  };
  // Numbers the unit files so each written case is verified from a file of its own.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string dir = folder.Path() + "/" + c.folder;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string program = dir + "/fnksrv";
    // A copy of /bin/true gives systemd-analyze an executable file at that path.
    ASSERT_EQ(RunProgram("/bin/cp", {"/bin/true", program}).exitCode, 0);
    const std::optional<std::string> text = UnitText({"Fennick Service", program, {"Fennick", "Service"}, false});
    EXPECT_EQ(text.has_value(), c.written);
    // UnitText and QuoteExecPath agree: a path that cannot be quoted gives no unit.
    EXPECT_EQ(QuoteExecPath(program).has_value(), c.written);
    if (!text) continue;
    const std::string unit = folder.Path() + "/fnk-verify-" + std::to_string(++n) + ".service";
    WriteFile(unit, *text);
    const service::ProgramResult verified = Verify(unit);
    EXPECT_TRUE(verified.ran && verified.exitCode == 0) << verified.output;
    // Empty output means the verify printed no warnings either.
    EXPECT_EQ(verified.output, "");
  }
  for (const char* path : {"relative/fnksrv", ""}) EXPECT_FALSE(QuoteExecPath(path)) << path;
  const std::string longPath = "/" + std::string(4000, 'p') + "/fnksrv";  // no length limit of our own
  EXPECT_TRUE(QuoteExecPath(longPath));
}

TEST(UnitFileTest, TheServiceUnit) {
  const std::optional<std::string> text = UnitText({"Fennick Service", "/opt/f%/fnksrv", {"Fennick", "Service"}, false});
  ASSERT_TRUE(text);
  // '%' in the path is doubled since systemd expands % specifiers. The path is double-quoted and
  // the arguments follow unquoted.
  EXPECT_EQ(*text,
            "[Unit]\nDescription=Fennick Service\n\n[Service]\nType=notify\nNotifyAccess=main\n"
            "ExecStart=\"/opt/f%%/fnksrv\" Fennick Service\nExecReload=/bin/kill -HUP $MAINPID\n"
            "KillMode=process\nRestart=no\n\n[Install]\nWantedBy=multi-user.target\n");
  const std::vector<UnitEntry> entries = ParseUnitFile(*text);
  EXPECT_EQ(UnitValue(entries, "Service", "KillMode"), "process");
  EXPECT_FALSE(UnitValue(entries, "Unit", "RefuseManualStart"));

  const std::optional<std::string> disabled = UnitText({"Fennick Service", "/opt/fnksrv", {}, true});
  ASSERT_TRUE(disabled);
  // The disabled flag adds a true RefuseManualStart to the Unit section.
  EXPECT_TRUE(UnitBoolean(*UnitValue(ParseUnitFile(*disabled), "Unit", "RefuseManualStart")));
  // An argument with a space, and a name with a newline, each give no unit.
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
  // Spaces around key and value and the trailing \r are dropped.
  EXPECT_EQ(UnitValue(entries, "Unit", "Description"), "spaced value");
  // With a key repeated, the later value wins.
  EXPECT_TRUE(UnitBoolean(*UnitValue(entries, "Unit", "RefuseManualStart")));
  // A trailing backslash joins the next line: it becomes a space and the next line's leading
  // blanks go, so two spaces remain.
  EXPECT_EQ(UnitValue(entries, "Service", "ExecStart"), "/bin/a  --flag");
  // A backslash ending the last line, with nothing to join, stays in the value.
  EXPECT_EQ(UnitValue(entries, "Service", "Last"), "\\");
  // Entries before any section are not found under an empty section name.
  EXPECT_FALSE(UnitValue(entries, "", "Orphan"));
  // The '=no key' and blank-key lines give no entries.
  for (const UnitEntry& entry : entries) EXPECT_FALSE(entry.key.empty());
  for (const char* yes : {"1", "yes", "True", "ON"}) EXPECT_TRUE(UnitBoolean(yes));
  // Only exact words count, in any letter case, so "yess" and the empty text are false.
  for (const char* no : {"0", "no", "", "yess"}) EXPECT_FALSE(UnitBoolean(no));
}

}  // namespace
}  // namespace fnk::service
