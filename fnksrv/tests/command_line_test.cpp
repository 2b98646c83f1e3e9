// The first word of the command line decides what the program does.
#include <gtest/gtest.h>

#include <vector>

#include "command_line.hpp"

namespace fnk::fnksrv {
namespace {

// argv is built the way the system hands it over: the program name first and a null after the last
// word. argc counts only the real words, and only the first argument after the program name is
// ever looked at.
TEST(CommandLineTest, FirstWordTable) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    CommandAction action;
    const char* option;
  } cases[] = {
      {{}, CommandAction::None, ""},
      {{""}, CommandAction::None, ""},
      {{"   "}, CommandAction::None, ""},
      {{"/install"}, CommandAction::Install, ""},
      {{"/INSTALL"}, CommandAction::Install, ""},
      {{"/install:autostart"}, CommandAction::Install, ":autostart"},
      {{"/Install:AUTOSTART"}, CommandAction::Install, ":AUTOSTART"},
      {{"/install", ":autostart"}, CommandAction::Install, ""},   // a second word never counts
      {{"/install :autostart"}, CommandAction::Install, ""},      // one argument with a blank
      {{"  /install:autostart rest"}, CommandAction::Install, ":autostart"},
      {{"/installed"}, CommandAction::Install, "ed"},
      {{"/instal"}, CommandAction::Dispatch, ""},
      {{"/uninstall"}, CommandAction::Uninstall, ""},
      {{"/UnInstall"}, CommandAction::Uninstall, ""},
      {{"/uninstallx"}, CommandAction::Dispatch, ""},
      {{"/uninstal"}, CommandAction::Dispatch, ""},
      {{"Fennick", "Service"}, CommandAction::Dispatch, ""},
      {{"hello"}, CommandAction::Dispatch, ""},
  };
  for (const Case& c : cases) {
    // The program name differs from every keyword, so no case can match on it.
    std::vector<const char*> argv = {"/opt/fnksrv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    // size() - 1 leaves the trailing nullptr out of argc. For example, {"/opt/fnksrv", "/install",
    // nullptr} gives argc 2.
    const Command command = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(command.action, c.action) << shown;
    // option is whatever follows the keyword in the first word. "/installed" gives "ed", while
    // "/uninstallx" is not taken as an uninstall at all.
    EXPECT_EQ(command.option, c.option) << shown;
  }
}

TEST(CommandLineTest, AutostartOption) {
  // The colon comes first and the word matches in any case, even with more letters after it. A
  // leading blank, a missing colon or a blank inside fails.
  for (const char* yes : {":autostart", ":AutoStart", ":autostartnow"}) EXPECT_TRUE(IsAutostartOption(yes)) << yes;
  for (const char* no : {"", ":autostar", " :autostart", "autostart", ":auto start"}) {
    EXPECT_FALSE(IsAutostartOption(no)) << no;
  }
}

}  // namespace
}  // namespace fnk::fnksrv
