/*
 * Tests ProfileFile against the profile-function reading rules, round trips of what Set writes,
 * and real files: line preservation, replacement by rename, permission bits, a full disk, links
 * and oversized files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <random>

#include "fnk/platform/file_replace.hpp"
#include "fnk/platform/profile.hpp"
#include "fnk/testenv/fixture_skip.hpp"
#include "fnk/testenv/small_tmpfs.hpp"
#include "fnk/testenv/temp_folder.hpp"

namespace fnk::platform {
namespace {

using testenv::ReadFile;

// What the profile functions give back for a file's text.
TEST(ProfileFile, ReadsAsTheProfileFunctions) {
  ProfileFile file;
  // The text mixes CR LF and LF ends and holds a key before any section, a duplicate key differing
  // only in case, and a second section named like the first in another case.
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
  // Only the first [Network] is searched: "later" sits in the duplicate section and "loose" in the
  // unheaded part, so both come back missing, like the comment and the line without '='.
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
  // The head comment lands in the unheaded section and is written back first.
  file.Parse("; head\n[A]\nx=1\n[B]\ny=2\n");
  file.Set("a", "X", "10");
  file.Set("A", "z", "3");
  // The string is built with its length, 18, so the NUL and what follows it are kept.
  file.Set("C", "w", std::string("line\rbreak\nand\0nul", 18));
  // x changes in its place, z is appended inside [A] ahead of [B], and the new [C] goes to the
  // end.
  EXPECT_EQ(file.Text(), std::string("; head\r\n[A]\r\nx=10\r\nz=3\r\n[B]\r\ny=2\r\n[C]\r\nw=line break and nul\r\n"));
  file.ClearSection("b");
  // The cleared section keeps its header and receives the new key.
  file.Set("B", "n", "1");
  EXPECT_EQ(file.Get("B", "y", "gone"), "gone");
  EXPECT_EQ(file.Text(), "; head\r\n[A]\r\nx=10\r\nz=3\r\n[B]\r\nn=1\r\n[C]\r\nw=line break and nul\r\n");
  ProfileFile empty;
  empty.ClearSection("NETWORK");
  EXPECT_EQ(empty.Text(), "[NETWORK]\r\n");
}

TEST(ProfileFile, CyrillicNamesIgnoreCaseInEitherCodePage) {
  ProfileFile utf8(CodePage::Utf8);
  // Cyrillic section and key names match in another case in both code pages.
  utf8.Parse("[Сеть]\nИмя=1\n");
  EXPECT_EQ(utf8.Get("СЕТЬ", "имя", ""), "1");
  ProfileFile cp1251(CodePage::Cp1251);
  cp1251.Parse("[\xD1\xE5\xF2\xFC]\n\xA8=1\n");  // "Сеть", "Ё"
  EXPECT_EQ(cp1251.Get("\xD1\xC5\xD2\xDC", "\xB8", ""), "1");  // "СЕТЬ", "ё"
}

TEST(ProfileFile, HostileNamesAndValuesSurviveARoundTrip) {
  // Separators, brackets and a lone quote sit inside values; "a\tb" has its tab inside, so it is
  // written unquoted.
  const char* values[] = {"a;b", "[NETWORK]", "{{x}}", "x=y", "'single", "Сервер №1", "a\tb"};
  ProfileFile file;
  int i = 0;
  for (const char* v : values) file.Set("NETWORK", std::to_string(i++) + "NODENAME", v);
  ProfileFile again;
  again.Parse(file.Text());
  i = 0;
  for (const char* v : values) EXPECT_EQ(again.Get("NETWORK", std::to_string(i++) + "NODENAME", "?"), v);
}

// Whatever a writer sets, a reader of the written text gets back: blanks at
// the ends, quotes, brackets and separators included. CR, LF and NUL, which no
// line can hold, come back as blanks.
TEST(ProfileFile, WhatIsSetReadsBackEqual) {
  struct Case {
    std::string value;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"SRV ", "SRV "},           {" SRV", " SRV"},         {"\\\\SRV ", "\\\\SRV "},
      {"'WG'", "'WG'"},           {"\"WG\"", "\"WG\""},       {"\"", "\""},
      {"''", "''"},               {"\"\"", "\"\""},           {"'a\"", "'a\""},
      {"\t tab \t", "\t tab \t"}, {"\vform\f", "\vform\f"}, {"  ", "  "},
      {"", ""},                   {"=", "="},               {"a=b ", "a=b "},
      {";x", ";x"},               {"[NETWORK]", "[NETWORK]"}, {" \"q\" ", " \"q\" "},
      {"line\r\nbreak", "line  break"}, {std::string("n\0l", 3), "n l"}, {"end\r", "end "},
      {"\xD1\xE5\xF0\xE2\xE5\xF0 ", "\xD1\xE5\xF0\xE2\xE5\xF0 "},
  };
  // The fixed seed gives the same 300 random values on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string value(random() % 12, ' ');
    // sizeof counts the terminating NUL, so NUL is one of the letters drawn; lengths run from 0 to
    // 11.
    static const char kAlphabet[] = " \t\"'=;[]\\ab\xD0\xFF\r\n\v";  // and its NUL
    for (char& c : value) c = kAlphabet[random() % sizeof kAlphabet];
    std::string expected = value;
    for (char& c : expected) {
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    cases.push_back({value, expected});
  }
  // Both code pages must agree because Stored and Unquoted look only at ASCII bytes.
  for (CodePage page : {CodePage::Utf8, CodePage::Cp1251}) {
    ProfileFile file(page);
    file.Parse("[NETWORK]\r\n; a comment\r\n");
    // Each value has its own key, so a failing value shows up by its index.
    for (std::size_t i = 0; i < cases.size(); ++i) file.Set("NETWORK", std::to_string(i) + "NODENAME", cases[i].value);
    ProfileFile again(page);
    again.Parse(file.Text());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(again.Get("NETWORK", std::to_string(i) + "NODENAME", "(missing)"), cases[i].expected)
          << "value " << i << ": [" << cases[i].value << "]";
    }
    // Written again unchanged, the text is the same.
    EXPECT_EQ(again.Text(), file.Text());
  }
}

// One key written: every other line stays as it was, comments, blank lines
// and odd spacing included; only line ends become CR LF.
TEST(ProfileFile, UnchangedLinesStayAsWritten) {
  testenv::TempFolder folder;
  const std::string path = folder.Path() + "/data.ini";
  const std::string before =
      "; written by hand\n"
      "\n"
      "[ Data ]\r\n"
      "  # note = keep me  \r\n"
      "fnksrv_TypeStartCode = SERVICE_DEMAND_START\r\n"
      "\r\n"
      "\tindented=  spaced value  \r\n"
      "[Other]\n"
      "x=1\n";
  testenv::WriteFile(path, before);
  // Section and key match in another case; the line keeps the spelling fnksrv_TypeStartCode but
  // loses the blanks around '='.
  ASSERT_TRUE(WriteProfileString(path, "data", "FNKSRV_TYPESTARTCODE", "SERVICE_AUTO_START"));
  EXPECT_EQ(ReadFile(path),
            "; written by hand\r\n"
            "\r\n"
            "[ Data ]\r\n"
            "  # note = keep me  \r\n"
            "fnksrv_TypeStartCode=SERVICE_AUTO_START\r\n"
            "\r\n"
            "\tindented=  spaced value  \r\n"
            "[Other]\r\n"
            "x=1\r\n");
  ASSERT_TRUE(WriteProfileString(path, "Other", "y", "2"));
  // A new key goes after the last line of its section, here the last in the file.
  EXPECT_EQ(ReadFile(path).substr(ReadFile(path).find("[Other]")), "[Other]\r\nx=1\r\ny=2\r\n");
}

// A write goes to a new file that replaces the old one: a hard link to the
// old file keeps the old text, the permission bits stay, nothing is left
// beside it.
TEST(ProfileFile, FlushReplacesTheFile) {
  testenv::TempFolder folder;
  const std::string path = folder.Path() + "/data.ini";
  testenv::WriteFile(path, "[Data]\r\nkey=old\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // old.ini is a second name for the same file, so a file rewritten in place would change it as
  // well.
  ASSERT_EQ(link(path.c_str(), (folder.Path() + "/old.ini").c_str()), 0);
  ASSERT_TRUE(WriteProfileString(path, "Data", "key", "new"));
  EXPECT_EQ(ReadFile(path), "[Data]\r\nkey=new\r\n");
  EXPECT_EQ(ReadFile(folder.Path() + "/old.ini"), "[Data]\r\nkey=old\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The existing 0640 is kept instead of the default mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> names = testenv::FileNames(folder.Path());
  std::sort(names.begin(), names.end());
  // No temporary file is left beside the target.
  EXPECT_EQ(names, (std::vector<std::string>{"data.ini", "old.ini"}));
}

// On a full disk a write fails and the file keeps every key it had.
TEST(ProfileFile, AFullDiskLeavesTheOldFileWhole) {
  // The lambda counts its failures and returns the count, compared with 0 below; kNoTmpfs instead
  // marks a tmpfs that could not be made.
  const int failed = testenv::OnSmallTmpfs("64k", [](const std::string& dir) {
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
      if (!ok) std::fprintf(stderr, "failed: %s\n", what);
      failures += ok ? 0 : 1;
    };
    const std::string path = dir + "/data.ini";
    ProfileFile file;
    for (int i = 0; i < 300; ++i) file.Set("NETWORK", std::to_string(i) + "NODENAME", "\\\\SERVER-" + std::to_string(i));
    expect(file.Flush(path), "the first write");
    const std::string before = ReadFile(path);
    testenv::FillDisk(dir);
    // An 8192-byte value makes the new text larger than the old, so it needs space the filled disk
    // no longer has.
    file.Set("NETWORK", "300NODENAME", std::string(8192, 'x'));
    int error = 0;
    expect(!file.Flush(path, &error), "a write on a full disk fails");
    // ENOSPC can come from the write or from fsync, both checked by ReplaceFileAt.
    expect(error == ENOSPC, "with ENOSPC");
    // WriteProfileString loads the old file, then its flush fails the same way.
    expect(!WriteProfileString(path, "NETWORK", "0NODENAME", std::string(8192, 'y')), "a one-key write fails");
    expect(ReadFile(path) == before, "the old file is whole");
    expect(ReadProfileString(path, "NETWORK", "299NODENAME", "") == "\\\\SERVER-299", "its last key reads");
    // A failed replacement unlinks its temporary file, so no extra name appears.
    expect(testenv::FileNames(dir).size() == 3, "nothing left beside it");
    return failures;
  });
  if (failed == testenv::kNoTmpfs) FNK_FIXTURE_UNAVAILABLE("a tmpfs in a mount namespace needs root");
  EXPECT_EQ(failed, 0);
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
  // A new file gets the default mode 0600 from Flush.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(path), "[Data]\r\nkey=value\r\n");
  EXPECT_EQ(ReadProfileString(path, "DATA", "KEY", "none"), "value");
  EXPECT_TRUE(WriteProfileString(path, "data", "other", "2"));
  EXPECT_EQ(ReadFile(path), "[Data]\r\nkey=value\r\nother=2\r\n");

  // A link is not followed, a folder or an oversized file is not read.
  ASSERT_EQ(symlink(path.c_str(), (dir + "/link.ini").c_str()), 0);
  // ReplaceFileAt refuses a link in the name's place with ELOOP, so the file it points to stays
  // unchanged.
  EXPECT_FALSE(file.Flush(dir + "/link.ini", &error));
  EXPECT_EQ(ReadFile(path), "[Data]\r\nkey=value\r\nother=2\r\n");
  // The folder path splits into its parent and its own name, and ReadFileAt refuses anything but a
  // regular file, here with EINVAL.
  EXPECT_FALSE(file.Load(dir, &error));
  // A max_bytes of 10 is below the file's 28 bytes, so the fstat size already gives EFBIG.
  EXPECT_FALSE(file.Load(path, &error, 10));
  EXPECT_EQ(error, EFBIG);
  // /dev/full is a device, not a regular file, so ReplaceFileAt refuses it before writing
  // anything.
  EXPECT_FALSE(file.Flush("/dev/full", &error));
}

}  // namespace
}  // namespace fnk::platform
