#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fnk/platform/profile.hpp"
#include "fnk/testenv/temp_folder.hpp"

namespace fnk::platform {
namespace {

using testenv::ReadFile;

// What the profile functions give back for a file's text.
TEST(ProfileFile, ReadsAsTheProfileFunctions) {
  ProfileFile file;
  file.Parse(
      "loose=before any section\r\n"
      "[Network]\r\n"
      "  Key1 =  value with blanks  \r\n"
      "key1=second of the same name\r\n"
      "quoted=\"  inside quotes  \"\r\n"
      "single='x'\r\n"
      "half=\"open\r\n"
      "; comment=not a key\r\n"
      "no equals sign\r\n"
      "eq=a=b\r\n"
      "empty=\r\n"
      "[ DATA ]\n"
      "fnksrv_TypeStartCode=SERVICE_AUTO_START\n"
      "[network]\r\n"
      "later=in a second section of the same name\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"NETWORK", "KEY1", "value with blanks"},
      {"network", "key1", "value with blanks"},
      {"Network", "quoted", "  inside quotes  "},
      {"Network", "single", "x"},
      {"Network", "half", "\"open"},
      {"Network", "; comment", "(missing)"},
      {"Network", "no equals sign", "(missing)"},
      {"Network", "eq", "a=b"},
      {"Network", "empty", ""},
      {"Network", "later", "(missing)"},
      {"data", "FNKSRV_TYPESTARTCODE", "SERVICE_AUTO_START"},
      {"", "loose", "(missing)"},
      {"missing", "key1", "(missing)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file.Get(c.section, c.key, "(missing)"), c.expected) << c.section << "/" << c.key;
  }
}

TEST(ProfileFile, SetReplacesTheFirstKeyOrAppendsAndWritesCrLf) {
  ProfileFile file;
  file.Parse("; head\n[A]\nx=1\n[B]\ny=2\n");
  file.Set("a", "X", "10");
  file.Set("A", "z", "3");
  file.Set("C", "w", std::string("line\rbreak\nand\0nul", 18));
  EXPECT_EQ(file.Text(), std::string("; head\r\n[A]\r\nx=10\r\nz=3\r\n[B]\r\ny=2\r\n[C]\r\nw=line break and nul\r\n"));
  file.ClearSection("b");
  file.Set("B", "n", "1");
  EXPECT_EQ(file.Get("B", "y", "gone"), "gone");
  EXPECT_EQ(file.Text(), "; head\r\n[A]\r\nx=10\r\nz=3\r\n[B]\r\nn=1\r\n[C]\r\nw=line break and nul\r\n");
  ProfileFile empty;
  empty.ClearSection("NETWORK");
  EXPECT_EQ(empty.Text(), "[NETWORK]\r\n");
}

TEST(ProfileFile, CyrillicNamesIgnoreCaseInEitherCodePage) {
  ProfileFile utf8(CodePage::Utf8);
  utf8.Parse("[Сеть]\nИмя=1\n");
  EXPECT_EQ(utf8.Get("СЕТЬ", "имя", ""), "1");
  ProfileFile cp1251(CodePage::Cp1251);
  cp1251.Parse("[\xD1\xE5\xF2\xFC]\n\xA8=1\n");  // "Сеть", "Ё"
  EXPECT_EQ(cp1251.Get("\xD1\xC5\xD2\xDC", "\xB8", ""), "1");  // "СЕТЬ", "ё"
}

TEST(ProfileFile, HostileNamesAndValuesSurviveARoundTrip) {
  const char* values[] = {"a;b", "[NETWORK]", "{{x}}", "x=y", "'single", "Сервер №1", "a\tb"};
  ProfileFile file;
  int i = 0;
  for (const char* v : values) file.Set("NETWORK", std::to_string(i++) + "NODENAME", v);
  ProfileFile again;
  again.Parse(file.Text());
  i = 0;
  for (const char* v : values) EXPECT_EQ(again.Get("NETWORK", std::to_string(i++) + "NODENAME", "?"), v);
}

TEST(ProfileFile, LoadFlushOnRealFiles) {
  testenv::TempFolder folder;
  const std::string& dir = folder.Path();
  const std::string path = dir + "/data.ini";
  ProfileFile file;
  ASSERT_TRUE(file.Load(path));  // missing: empty
  file.Set("Data", "key", "value");
  int error = 0;
  ASSERT_TRUE(file.Flush(path, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(path), "[Data]\r\nkey=value\r\n");
  EXPECT_EQ(ReadProfileString(path, "DATA", "KEY", "none"), "value");
  EXPECT_TRUE(WriteProfileString(path, "data", "other", "2"));
  EXPECT_EQ(ReadFile(path), "[Data]\r\nkey=value\r\nother=2\r\n");

  // A link is not followed, a folder or an oversized file is not read.
  ASSERT_EQ(symlink(path.c_str(), (dir + "/link.ini").c_str()), 0);
  EXPECT_FALSE(file.Flush(dir + "/link.ini", &error));
  EXPECT_EQ(ReadFile(path), "[Data]\r\nkey=value\r\nother=2\r\n");
  EXPECT_FALSE(file.Load(dir, &error));
  EXPECT_FALSE(file.Load(path, &error, 10));
  EXPECT_EQ(error, EFBIG);
  EXPECT_FALSE(file.Flush("/dev/full", &error));
}

}  // namespace
}  // namespace fnk::platform
