// Macro forms, their expansion, field-list files, the field sets and the
// override text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/status_codes.hpp"
#include "fieldsets/field_list_file.hpp"
#include "fieldsets/field_set.hpp"
#include "fieldsets/macro_form.hpp"
#include "fieldsets/override_text.hpp"

namespace fnk::tools {
namespace {

using platform::CodePage;

TEST(MacroForm, FormatsAndNames) {
  struct Case {
    std::string text;
    std::string format;
    std::vector<std::string> names;
    std::vector<std::string> written;
  } cases[] = {
      {"$givenName$ $sn$", "${GIVENNAME}$ ${SN}$", {"GIVENNAME", "SN"}, {"givenName", "sn"}},
      {"$a$ and $a$", "${A}$ and ${A}$", {"A", "A"}, {"a", "a"}},
      {"Name: $displayName", "Name: ${displayName", {}, {}},
      {"$$x$", "${}$x${", {}, {}},
      {"no macro", "no macro", {}, {}},
      {"$mail$ ($telephoneNumber$)", "${MAIL}$ (${TELEPHONENUMBER}$)", {"MAIL", "TELEPHONENUMBER"},
       {"mail", "telephoneNumber"}},
      {"$foo$ $FOO$ $foo$", "${FOO}$ ${FOO}$ ${FOO}$", {"FOO", "FOO", "FOO"}, {"foo", "FOO", "foo"}},
      {"$cn$/$cn$", "${CN}$/${CN}$", {"CN", "CN"}, {"cn", "cn"}},
  };
  // The cases cover repeated names in mixed case, an unclosed "$", an empty "$$" pair that ends
  // the macro list, and plain text with no macro.
  for (const Case& c : cases) {
    MacroForm form;
    EXPECT_TRUE(ParseFormatMacros(c.text, form)) << c.text;
    EXPECT_EQ(form.format, c.format) << c.text;
    EXPECT_EQ(form.names, c.names) << c.text;
    EXPECT_EQ(form.written, c.written) << c.text;
  }
  MacroForm form;
  EXPECT_FALSE(ParseFormatMacros("", form));
  std::string many;
  // 150 macros "$a0$" to "$a149$" are given, but only 101 names are kept, so the last is A100.
  for (int i = 0; i < 150; ++i) many += "$a" + std::to_string(i) + "$";
  ASSERT_TRUE(ParseFormatMacros(many, form));
  EXPECT_EQ(form.names.size(), 101u);
  EXPECT_EQ(form.names.back(), "A100");
}

TEST(MacroForm, ExpansionPutsValuesOnce) {
  struct Case {
    std::string format;
    MacroValues values;
    std::string text;
  } cases[] = {
      {"${CN}$/${CN}$", {{"CN", "pc1"}}, "pc1/pc1"},
      {"${GIVENNAME}$ ${SN}$", {{"GIVENNAME", "Ann"}, {"SN", "Lee"}}, "Ann Lee"},
      // a value that holds a macro is never expanded again
      {"${DESCRIPTION}$ ${SN}$", {{"DESCRIPTION", "${SN}$ ${DESCRIPTION}$"}, {"SN", "Lee"}},
       "${SN}$ ${DESCRIPTION}$ Lee"},
      {"${X}$", {{"X", ""}}, ""},
      {"${UNKNOWN}$ ${A}$", {{"A", "1"}}, "${UNKNOWN}$ 1"},
      {"${A${B}$", {{"B", "2"}}, "${A2"},
      {"100%", {}, "100%"},
  };
  // The cases show a value holding macros left as it is, an unknown token kept, a nested "${"
  // resolved at its inner macro, and a lone "%" untouched.
  for (const Case& c : cases) EXPECT_EQ(ExpandFormat(c.format, c.values), c.text) << c.format;
  // at most 101 replacements per column
  std::string format;
  // 110 tokens for one column: the first 101 become "x" and the last 9 stay.
  for (int i = 0; i < 110; ++i) format += "${A}$";
  std::string rest;
  for (int i = 0; i < 9; ++i) rest += "${A}$";
  EXPECT_EQ(ExpandFormat(format, {{"A", "x"}}), std::string(101, 'x') + rest);
}

TEST(MacroForm, AttributeNames) {
  // A hyphenated descriptor and numeric OIDs pass; "0.9" passes because a lone zero is allowed.
  for (const char* good : {"cn", "sAMAccountName", "msDS-Foo", "1.2.840.113556.1.4.1", "0.9"}) {
    EXPECT_TRUE(IsAttributeName(good)) << good;
  }
  // Refused: empty, a digit then a letter, spaces and symbols, a leading zero, an empty OID part,
  // a trailing dot and a leading hyphen.
  for (const char* bad : {"", "1a", "a b", "a*", "a)", "01.2", "1..2", "1.", "-a", "a=b"}) {
    EXPECT_FALSE(IsAttributeName(bad)) << bad;
  }
}

// A users list of 22 macro lines with comments between them.
std::string UsersList(int fields, int empty_after = 0, const std::string& end = "\n") {
  // 23 macros: "$extra$" is used only when more than 22 fields are asked for, and i % 23 repeats
  // the list after that.
  const char* macros[] = {"$cn$", "$displayName$", "$description$", "$mail$", "$telephoneNumber$", "$pager$",
                          "$mobile$", "$userPrincipalName$", "$sAMAccountName$", "$company$", "$department$",
                          "$title$", "$givenName$ $sn$", "$objectSid$", "$givenName$", "$sn$", "$initials$",
                          "$ipPhone$", "$otherIpPhone$", "$otherTelephone$", "$employeeID$", "$accountExpires$",
                          "$extra$"};
  // Two leading lines with no macro, plus one line with a single "$" after each field, check that
  // lines without a complete macro are skipped.
  std::string text = "# users" + end + "comment without macro" + end;
  for (int i = 0; i < fields; ++i) {
    text += std::string("Field: ") + macros[i % 23] + end + "a $ odd line" + end;
    // An empty line after field number empty_after ends the list there, as the LoaderTable cases
    // expect.
    if (i + 1 == empty_after) text += end;
  }
  return text;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class FieldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp makes a fresh folder for each test, which TearDown removes with everything in it.
    char name[] = "/tmp/fieldsXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = folder_ + "/" + name;
    // Binary mode writes CR LF line ends unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string folder_;
};

TEST_F(FieldFiles, LoaderTable) {
  // 4 + 780 = 784 characters is over the 778 that LineOf778Characters shows are kept whole, so
  // this line is cut and ends the list.
  const std::string long_line = "$cn$" + std::string(780, 'x') + "\n";
  struct Case {
    const char* name;
    std::string text;
    const char* status;
    int fields;
  } cases[] = {
      {"22 with comments", UsersList(22), status::kSuccess, 22},
      {"CR LF", UsersList(22, 0, "\r\n"), status::kSuccess, 22},
      {"empty line after the 10th", UsersList(22, 10), status::kFieldCountWrong, 10},
      {"23 lines", UsersList(23), status::kFieldCountWrong, 23},
      {"no macro", "# nothing\nhere\n", status::kFieldListUnreadable, 0},
      {"empty", "", status::kFieldListUnreadable, 0},
      {"first line empty", "\n" + UsersList(22), status::kFieldListUnreadable, 0},
      {"a cut line ends the list", UsersList(5) + long_line + UsersList(22), status::kFieldCountWrong, 6},
      // read no further than one field past the count
      {"4 MiB of macro lines", Repeat("$cn$ $sn$\n", (4 << 20) / 10), status::kFieldCountWrong, 23},
      {"a 4 MiB line", "$cn$" + std::string(4 << 20, 'x') + "\n" + UsersList(22), status::kFieldCountWrong, 1},
  };
  // Each load goes into a default set that already has its array, so failed loads must also leave
  // the set unusable. The users count must be exactly 22: 23 lines fail, and the 4 MiB cases stop
  // reading at 23 fields or at the cut line.
  for (const Case& c : cases) {
    FieldSet set(FieldKind::Users);
    set.BuildDefault();
    set.BuildArray();
    EXPECT_EQ(LoadFieldListFile(set, Write("list", c.text), CodePage::Utf8), c.status) << c.name;
    EXPECT_EQ(set.defs.size(), static_cast<std::size_t>(c.fields)) << c.name;
    // IsUsable must be true only after a successful load.
    EXPECT_EQ(set.IsUsable(), std::string(c.status) == status::kSuccess) << c.name;
  }
}

TEST_F(FieldFiles, LoadedUsersSet) {
  FieldSet set(FieldKind::Users);
  ASSERT_EQ(LoadFieldListFile(set, Write("users", UsersList(22)), CodePage::Utf8), status::kSuccess);
  // The header gives the fixed TAB-separated column names, one per field, whatever the lines'
  // formats are.
  EXPECT_EQ(set.header,
            "cn\tFullName\tDescription\tEmailAddress\tTelephoneNumber\tTelephonePager\tTelephoneMobile\t"
            "UserPrincipalName\tsAMAccountName\tCompany\tDepartment\tTitle\tDomain\tObjectSID\tFirstName\t"
            "LastName\tInitials\tIPPhone\tOtherIPPhone\tOtherTelephone\tEmployeeID\tAccountExpires\n");
  // the Domain line "$givenName$ $sn$" has the one column "cn"
  const FieldDef& domain = set.defs[12];
  EXPECT_TRUE(domain.domain);
  EXPECT_EQ(domain.format, "Field: ${GIVENNAME}$ ${SN}$");
  int domain_columns = 0;
  for (const FieldColumn& c : set.columns) {
    if (c.field_id == domain.id) {
      ++domain_columns;
      EXPECT_EQ(c.attribute, "cn");
    }
  }
  EXPECT_EQ(domain_columns, 1);
  // One array entry per column; entry 12 holds the Domain field's column upper-cased.
  EXPECT_EQ(set.array.size(), 22u);
  EXPECT_EQ(set.array[12], "CN");
  // In a loaded set the header name EmailAddress is not found, while the macro name MAIL finds
  // field 3.
  EXPECT_EQ(set.FindFieldDef("EmailAddress"), -1);
  EXPECT_EQ(set.FindFieldDef("MAIL"), 3);

  // a set of 30 columns over 22
  std::string thirty = UsersList(22);
  // The first line gets 9 macros, so 22 fields give 9 + 21 = 30 columns with ids up to 30.
  thirty.replace(thirty.find("$cn$"), 4, "$cn$ $a$ $b$ $c$ $d$ $e$ $f$ $g$ $h$");
  ASSERT_EQ(LoadFieldListFile(set, Write("thirty", thirty), CodePage::Utf8), status::kSuccess);
  EXPECT_EQ(set.count, 30u);
  EXPECT_EQ(set.array.size(), 30u);
  EXPECT_EQ(set.columns.back().id, 30);

  // clear: unusable until a good load; a second clear does nothing
  set.ClearArray();
  EXPECT_FALSE(set.IsUsable());
  set.ClearArray();
  EXPECT_FALSE(set.IsUsable());
  // a refused load releases the array: still unusable
  EXPECT_EQ(LoadFieldListFile(set, Write("ten", UsersList(22, 10)), CodePage::Utf8), status::kFieldCountWrong);
  EXPECT_FALSE(set.IsUsable());
  // A good load after a refused one makes the set usable again; the next refused load drops that
  // good array too.
  ASSERT_EQ(LoadFieldListFile(set, Write("users", UsersList(22)), CodePage::Utf8), status::kSuccess);
  EXPECT_TRUE(set.IsUsable());
  EXPECT_EQ(LoadFieldListFile(set, Write("ten", UsersList(22, 10)), CodePage::Utf8), status::kFieldCountWrong);
  EXPECT_FALSE(set.IsUsable());
}

TEST_F(FieldFiles, LineOf778Characters) {
  FieldSet set(FieldKind::Users);
  // 4 + 774 = 778 characters are kept whole; "$cn$" becoming "${CN}$" adds 2, giving a format of
  // 780.
  std::string text = "$cn$" + std::string(774, 'y') + "\n$sn$\n";  // 778: whole
  LoadFieldListFile(set, Write("778", text), CodePage::Utf8);
  EXPECT_EQ(set.defs.size(), 2u);
  EXPECT_EQ(set.defs[0].format.size(), 780u);  // "${CN}$" + 774
  // 779 characters are cut to 778, so the format is again 780, and the cut line is the last field
  // read.
  text = "$cn$" + std::string(775, 'y') + "\n$sn$\n";  // 779: cut, the list ends
  LoadFieldListFile(set, Write("779", text), CodePage::Utf8);
  EXPECT_EQ(set.defs.size(), 1u);
  EXPECT_EQ(set.defs[0].format.size(), 780u);
  // characters, not bytes, in UTF-8; bytes in Windows-1251
  std::string cyrillic;
  // Each byte pair is one two-byte UTF-8 character, so the line is 778 characters but 1552 bytes:
  // whole as UTF-8, cut as Windows-1251.
  for (int i = 0; i < 774; ++i) cyrillic += "\xD0\x96";
  text = "$cn$" + cyrillic + "\n$sn$\n";
  LoadFieldListFile(set, Write("cyr", text), CodePage::Utf8);
  EXPECT_EQ(set.defs.size(), 2u);
  LoadFieldListFile(set, Write("cyr", text), CodePage::Cp1251);
  EXPECT_EQ(set.defs.size(), 1u);
}

TEST_F(FieldFiles, PathsThatAreNoListFile) {
  FieldSet set(FieldKind::Computers);
  const std::string fifo = folder_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A missing file, a directory, a FIFO and an empty path must all be reported as unreadable.
  for (const std::string& path : {folder_ + "/missing", folder_, fifo, std::string()}) {
    EXPECT_EQ(LoadFieldListFile(set, path, CodePage::Utf8), status::kFieldListUnreadable) << path;
  }
}

TEST(FieldSets, TablesAndLookups) {
  FieldSet users(FieldKind::Users), computers(FieldKind::Computers);
  users.BuildDefault();
  computers.BuildDefault();
  // The default tables hold 22 user fields with one column each and 13 computer fields.
  EXPECT_EQ(users.defs.size(), 22u);
  EXPECT_EQ(users.columns.size(), 22u);
  EXPECT_EQ(computers.defs.size(), 13u);
  EXPECT_EQ(computers.columns[9].attribute, "CN");
  EXPECT_TRUE(computers.defs[9].domain);
  // FindFieldDef ignores case: "cn", "DisplayName" and "displayname" are all found.
  EXPECT_EQ(computers.FindFieldDef("cn"), 12);
  EXPECT_EQ(computers.FindFieldDef("DisplayName"), 0);
  EXPECT_EQ(users.FindFieldDef("displayname"), 1);
  // After 22 columns the next id is 23, and it stays 23 after columns are removed, so ids are not
  // reused; an empty set gives 0.
  EXPECT_EQ(users.NextColumnId(), 23);
  users.RemoveColumnsOfField(2);
  EXPECT_EQ(users.columns.size(), 21u);
  EXPECT_EQ(users.NextColumnId(), 23);
  // Removing columns leaves the set unusable until BuildArray runs again.
  EXPECT_FALSE(users.IsUsable());
  users.BuildArray();
  EXPECT_TRUE(users.IsUsable());
  FieldSet empty(FieldKind::Users);
  EXPECT_EQ(empty.NextColumnId(), 0);
  EXPECT_FALSE(empty.IsUsable());
}

TEST(OverrideText, Sections) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t sections;
  } cases[] = {
      {"", true, 0},
      {"{{USER}}{{mail}}{{$mail$}}", true, 1},
      {"{{USER}}{{mail}}{{$mail$}}\r\n{{DEPARTM}}{{cn}}{{$cn$}}\n", true, 2},
      {"x{{USER}}y{{mail}}z{{$mail$}}{{}}", true, 1},
      {"{{USER}}{{mail}}{{$mail$}}{{four}}", false, 0},
      {"{{USER}}{{mail}}{{$mail$}}\n{{USER}}{{}}{{$mail$}}", false, 0},
      {"{{USER}}{{mail}}", false, 0},
      {"{{USER}}{{mail}}{{$mail$}}\n\n{{bad}}", true, 1},
  };
  for (const Case& c : cases) {
    std::vector<OverrideSection> sections;
    EXPECT_EQ(ParseOverrideSections(c.text, sections), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(sections.size(), c.sections) << c.text;
    }
  }
  // 120 good lines and then a bad one: only 101 lines are read, the bad line is never reached, and
  // the parse succeeds.
  std::string many;
  for (int i = 0; i < 120; ++i) many += "{{USER}}{{mail}}{{$mail$}}\n";
  many += "{{bad}}\n";
  std::vector<OverrideSection> sections;
  EXPECT_TRUE(ParseOverrideSections(many, sections));
  EXPECT_EQ(sections.size(), 101u);
}

}  // namespace
}  // namespace fnk::tools
