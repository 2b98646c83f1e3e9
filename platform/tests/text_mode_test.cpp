/*
 * Checks the CR LF helpers and AppendTextMode. AppendTextMode adds text with CR LF line endings to
 * a file, creates the file with mode 0600, and fails on a symbolic link or a missing folder.
 */
#include "fnk/platform/text_mode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fnk/testenv/temp_folder.hpp"

namespace fnk::platform {
namespace {

using testenv::ReadFile;

TEST(TextMode, CrLf) {
  EXPECT_EQ(ToCrLf("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(ToCrLf("a\r\nb"), "a\r\r\nb");  // as the Windows run-time writes it
  EXPECT_EQ(ToCrLf(""), "");
  EXPECT_EQ(StripCrLf("line\r\n"), "line");
  EXPECT_EQ(StripCrLf("line\n"), "line");
  EXPECT_EQ(StripCrLf("line"), "line");
}

TEST(TextMode, AppendsAndRefusesLinks) {
  testenv::TempFolder folder;
  const std::string& dir = folder.Path();
  const std::string file = dir + "/out.txt";
  // A return of 0 means success, and the second call appends to the file rather than replacing it.
  EXPECT_EQ(AppendTextMode(file, "{{a}}\n"), 0);
  EXPECT_EQ(AppendTextMode(file, "{{b}}\n"), 0);
  EXPECT_EQ(ReadFile(file), "{{a}}\r\n{{b}}\r\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string victim = dir + "/victim";
  const std::string link = dir + "/link";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // The call must fail through the link and leave the target's text untouched.
  EXPECT_NE(AppendTextMode(link, "x\n"), 0);
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_NE(AppendTextMode(dir + "/missing/x", "x"), 0);
}

}  // namespace
}  // namespace fnk::platform
