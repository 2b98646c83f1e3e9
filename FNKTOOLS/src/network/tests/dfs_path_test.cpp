// UNC paths as SMB URLs.
#include "network/dfs_path.hpp"

#include <gtest/gtest.h>

namespace fnk::tools {
namespace {

// Checks DfsPathToUrls against a table of UNC paths. A good path yields the URL of its share and
// the URL of the whole path, with characters that would change URL structure percent-encoded
// inside their part. Paths that lack a server and share after exactly two leading backslashes are
// refused.
TEST(DfsPath, UncPathsBecomeUrlsByTable) {
  struct Case {
    const char* unc;
    bool ok;
    const char* share;
    const char* path;
  } cases[] = {
      {R"(\\server\share)", true, "smb://server/share", "smb://server/share"},
      {R"(\\server\share\)", true, "smb://server/share", "smb://server/share"},
      {R"(\\srv\dfs\link\sub dir\f.txt)", true, "smb://srv/dfs", "smb://srv/dfs/link/sub%20dir/f.txt"},
      {R"(\\srv\share$\a\\b)", true, "smb://srv/share$", "smb://srv/share$/a/b"},
      // user, port, option and escape characters stay inside their part
      {R"(\\user@evil:445\s?x=1\a%2F#b)", true, "smb://user%40evil%3A445/s%3Fx%3D1", "smb://user%40evil%3A445/s%3Fx%3D1/a%252F%23b"},
      {"\\\\srv\\sh/are\\x", true, "smb://srv/sh%2Fare", "smb://srv/sh%2Fare/x"},
      {R"(\\server)", false, "", ""},
      {R"(\\server\)", false, "", ""},
      {R"(\\\share\x)", false, "", ""},
      {R"(\server\share)", false, "", ""},
      {"//server/share", false, "", ""},
      {"server\\share", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    DfsUrls urls;
    ASSERT_EQ(DfsPathToUrls(c.unc, urls), c.ok) << c.unc;
    // A refused path has nothing to compare, so its URL fields are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(urls.share, c.share) << c.unc;
    EXPECT_EQ(urls.path, c.path) << c.unc;
  }
}

TEST(DfsPath, NonAsciiBytesArePercentEncoded) {
  DfsUrls urls;
  ASSERT_TRUE(DfsPathToUrls("\\\\srv\\\xD0\x94\xD0\xB0", urls));
  // Each byte outside ASCII becomes %XX with upper-case hex digits.
  EXPECT_EQ(urls.share, "smb://srv/%D0%94%D0%B0");
}

}  // namespace
}  // namespace fnk::tools
