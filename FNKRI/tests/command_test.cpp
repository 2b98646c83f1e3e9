/*
 * Table-driven tests of the two parts of the command line that need no processes: ParseCommand's
 * prefix matching and argument counts, and UpdateDirectoryOf's split of the update program path
 * with its size limit. Each row runs in turn, and its arguments label any failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command.hpp"
#include "update_directory.hpp"

namespace {

using fnk::fnkri::Command;

TEST(ParseCommand, FormsAndArgumentCounts) {
  struct Case {
    std::vector<const char*> args;
    Command command;
  };
  // Rows cover case, the compared prefix length ("/restar" matches on its 7 characters,
  // "/clientupdat" has only 12), extra trailing letters, and the exact argument counts of 2 and 4.
  const Case cases[] = {
      {{"FNKRI.exe"}, Command::None},
      {{"FNKRI.exe", "/restart"}, Command::Restart},
      {{"FNKRI.exe", "/RESTART"}, Command::Restart},
      {{"FNKRI.exe", "/ReStArT"}, Command::Restart},
      {{"FNKRI.exe", "/restarted"}, Command::Restart},
      {{"FNKRI.exe", "/restar"}, Command::Restart},  // 7 characters are compared
      {{"FNKRI.exe", "/restaX"}, Command::None},
      {{"FNKRI.exe", "/rest"}, Command::None},
      {{"FNKRI.exe", "restart"}, Command::None},
      {{"FNKRI.exe", ""}, Command::None},
      {{"FNKRI.exe", "/restart", "x"}, Command::None},
      {{"FNKRI.exe", "/restart", "x", "y"}, Command::None},
      {{"FNKRI.exe", "/clientupdate", "setup.exe", ""}, Command::ClientUpdate},
      {{"FNKRI.exe", "/CLIENTUPDATE", "setup.exe", "/q"}, Command::ClientUpdate},
      {{"FNKRI.exe", "/clientupdateX", "setup.exe", "/q"}, Command::ClientUpdate},
      {{"FNKRI.exe", "/clientupdat", "setup.exe", "/q"}, Command::None},
      {{"FNKRI.exe", "/clientupdate", "setup.exe"}, Command::None},
      {{"FNKRI.exe", "/clientupdate"}, Command::None},
      {{"FNKRI.exe", "/clientupdate", "setup.exe", "/q", "x"}, Command::None},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const char* a : c.args) text += std::string(a) + " ";
    EXPECT_EQ(fnk::fnkri::ParseCommand(static_cast<int>(c.args.size()), c.args.data()), c.command) << text;
  }
}

TEST(UpdateDirectoryOf, FolderPartUpToTheLastSlash) {
  struct Case {
    std::string program;
    bool fits;
    std::string folder;
  };
  // folder259 is a slash, 257 letters and a slash: 259 bytes, the longest that stays under 260;
  // prefixing "/x" makes 261 bytes and fails.
  const std::string folder259 = "/" + std::string(257, 'd') + "/";
  const Case cases[] = {
      {"setup.exe", true, ""},
      {"/opt/app/setup.exe", true, "/opt/app/"},
      {"sub/setup.exe", true, "sub/"},
      {"/setup.exe", true, "/"},
      {"C:\\app\\setup.exe", true, ""},  // a backslash is an ordinary character
      {"/opt/a\\b/setup.exe", true, "/opt/a\\b/"},
      {folder259 + "setup.exe", true, folder259},
      {"/x" + folder259 + "setup.exe", false, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    std::string folder;
    EXPECT_EQ(fnk::fnkri::UpdateDirectoryOf(c.program, folder), c.fits) << c.program;
    // Rows that do not fit list an empty folder that is never compared.
    if (c.fits) {
      EXPECT_EQ(folder, c.folder) << c.program;
    }
  }
}

}  // namespace
