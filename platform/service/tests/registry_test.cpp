// The registry store and its values file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fnk/service/registry_store.hpp"
#include "fnk/testenv/temp_folder.hpp"

namespace fnk::service {
namespace {

using fnk::testenv::TempFolder;

// Each backslash-separated part of a key becomes a folder under the store root, as the values-file
// path checked in SetGetReplaceDelete shows.
const char* kServiceKey = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Fennick Service";

// A text value leaves the number at 0, and a DWORD value below leaves the text empty.
RegistryValue Sz(std::string name, std::string text) { return {std::move(name), REG_SZ, std::move(text), 0}; }
RegistryValue Dword(std::string name, std::uint32_t number) { return {std::move(name), REG_DWORD, "", number}; }

TEST(RegistryValuesTest, RoundTripOfAwkwardTexts) {
  // Covers the largest DWORD, a name with '=' and a backslash, and a text with newline, carriage
  // return, backslash and '='. All must come back unchanged from the one-line-per-value format.
  const std::vector<RegistryValue> values = {
      Sz("EventMessageFile", "/opt/fennick/fnksrv"), Sz("Description", "Service for Fennick Server control"),
      Dword("TypesSupported", 7), Dword("Max", 4294967295u), Sz("a=b\\c", "line\nbreak\r\\=x"), Sz("Empty", "")};
  const std::string text = FormatRegistryValues(values);
  // Values are written in input order as name=type:text lines. The first 45 characters hold the
  // whole first line and the start of the second.
  EXPECT_EQ(text.substr(0, 45), "EventMessageFile=sz:/opt/fennick/fnksrv\nDescr");
  EXPECT_EQ(ParseRegistryValues(text), values);
}

TEST(RegistryValuesTest, MalformedFilesAreRefused) {
  // Refused in turn: no final newline, an empty name, no '=', no type, and an empty, too large
  // (2^32), signed or trailing-junk DWORD. Also refused are an unknown or dangling escape in a
  // text, two names equal but for case, and an unknown escape in a name.
  for (const char* text : {"Name=sz:x", "=sz:x\n", "Name\n", "Name=text\n", "Name=dword:\n", "Name=dword:4294967296\n",
                           "Name=dword:-1\n", "Name=dword:+1\n", "Name=dword:7x\n", "Name=sz:bad\\q\n", "Name=sz:end\\\n",
                           "A=sz:1\na=sz:2\n", "N\\ame=sz:x\n"}) {
    EXPECT_FALSE(ParseRegistryValues(text)) << text;
  }
  EXPECT_EQ(ParseRegistryValues("")->size(), 0u);
}

TEST(RegistryStoreTest, SetGetReplaceDelete) {
  TempFolder folder;
  const RegistryStore store(folder.Path() + "/registry");
  EXPECT_FALSE(store.KeyExists(kServiceKey));
  EXPECT_FALSE(store.GetValue(kServiceKey, "Description"));
  ASSERT_TRUE(store.SetValue(kServiceKey, Sz("EventMessageFile", "/old")));
  ASSERT_TRUE(store.SetValue(kServiceKey, Sz("Description", "d")));
  // Replaces the first value rather than adding one, so the key still holds two.
  ASSERT_TRUE(store.SetValue(kServiceKey, Sz("eventmessagefile", "/new")));  // names ignore case
  EXPECT_EQ(store.GetValue(kServiceKey, "EVENTMESSAGEFILE")->text, "/new");
  EXPECT_EQ(store.GetValues(kServiceKey)->size(), 2u);
  const std::string file = folder.Path() +
                           "/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/Fennick Service/values";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // a key with a subkey is not deleted; the leaf is
  const std::string parent = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services";
  // A key that still has a subkey is refused. The leaf goes and its parent stays, and a second
  // delete of the gone key fails.
  EXPECT_FALSE(store.DeleteKey(parent));
  EXPECT_TRUE(store.DeleteKey(kServiceKey));
  EXPECT_FALSE(store.KeyExists(kServiceKey));
  EXPECT_TRUE(store.KeyExists(parent));
  EXPECT_FALSE(store.DeleteKey(kServiceKey));
}

TEST(RegistryStoreTest, KeyNamesCannotLeaveTheStore) {
  TempFolder folder;
  const RegistryStore store(folder.Path() + "/registry");
  // Refused: an empty key, an empty last part, '..' and '.' parts, a slash, an empty part from a
  // doubled backslash, and a newline.
  for (const char* key : {"", "HKLM\\", "HKLM\\..\\x", "HKLM\\.", "HKLM\\a/b", "HKLM\\\\x", "HKLM\\a\nb"}) {
    EXPECT_FALSE(store.SetValue(key, Sz("x", "y"))) << key;
  }
  // a link planted inside the store is not followed
  ASSERT_TRUE(store.SetValue("HKLM\\Real", Sz("x", "y")));
  // A key folder replaced by a link to /etc must be refused for both writing and reading.
  ASSERT_EQ(::symlink("/etc", (folder.Path() + "/registry/HKLM/Link").c_str()), 0);
  EXPECT_FALSE(store.SetValue("HKLM\\Link", Sz("x", "y")));
  EXPECT_FALSE(store.GetValue("HKLM\\Link", "x"));
  // a values file that is a link: read as nothing, replaced (not written through) on a write
  const std::string victim = folder.Path() + "/victim";
  { std::ofstream(victim) << "x=sz:victim\n"; }
  const std::string values = folder.Path() + "/registry/HKLM/Real/values";
  ASSERT_EQ(::unlink(values.c_str()), 0);
  // The values file becomes a link to a file outside the store.
  ASSERT_EQ(::symlink(victim.c_str(), values.c_str()), 0);
  EXPECT_FALSE(store.GetValue("HKLM\\Real", "x"));
  // The write replaces the link itself, so the linked file keeps its old line.
  ASSERT_TRUE(store.SetValue("HKLM\\Real", Sz("x", "z")));
  std::ifstream in(victim);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "x=sz:victim");
  EXPECT_EQ(store.GetValue("HKLM\\Real", "x")->text, "z");
}

TEST(RegistryStoreTest, DamagedValuesFileIsReplacedOnWrite) {
  TempFolder folder;
  const RegistryStore store(folder.Path() + "/registry");
  ASSERT_TRUE(store.SetValue("HKLM\\K", Sz("a", "1")));
  { std::ofstream(folder.Path() + "/registry/HKLM/K/values") << "garbage"; }
  // The file now holds text with no '=' and no final newline. A file that does not parse yields no
  // value at all, not a partial result.
  EXPECT_FALSE(store.GetValue("HKLM\\K", "a"));
  ASSERT_TRUE(store.SetValue("HKLM\\K", Dword("b", 2)));
  EXPECT_EQ(store.GetValue("HKLM\\K", "b")->number, 2u);
}

}  // namespace
}  // namespace fnk::service
