// Where a program that the service runs as root could be changed by someone else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "fnk/testenv/temp_folder.hpp"
#include "trusted_path.hpp"

namespace fnk::fnksrv {
namespace {

// Builds folders, files and links with exact modes under a temporary folder, then checks that
// UntrustedPlace names the first path in each case that the expectations treat as changeable by
// others, or returns "" when there is none.
TEST(UntrustedPlaceTest, FoldersFilesLinksAndOwners) {
  testenv::TempFolder folder;
  const std::string base = folder.Path();
  const uid_t me = ::geteuid();
  // The folder is made with 0700 and then chmod'ed, because chmod sets the mode exactly, including
  // the sticky bit in 01777, rather than leaving it to mkdir and the umask. The default owner of
  // -1 leaves the owner unchanged; giving a folder to another user works only for root.
  auto dir = [&](const std::string& name, mode_t mode, uid_t owner = static_cast<uid_t>(-1)) {
    const std::string path = base + "/" + name;
    ::mkdir(path.c_str(), 0700);
    ::chmod(path.c_str(), mode);
    if (owner != static_cast<uid_t>(-1)) ::chown(path.c_str(), owner, static_cast<gid_t>(-1));
  };
  auto file = [&](const std::string& name, mode_t mode, uid_t owner = static_cast<uid_t>(-1)) {
    const std::string path = base + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file exists
    // with its content before chmod runs.
    std::ofstream(path) << "program";
    ::chmod(path.c_str(), mode);
    if (owner != static_cast<uid_t>(-1)) ::chown(path.c_str(), owner, static_cast<gid_t>(-1));
  };
  auto link = [&](const std::string& target, const std::string& name) {
    ::symlink((base + "/" + target).c_str(), (base + "/" + name).c_str());
  };
  dir("closed", 0755);
  file("closed/prog", 0755);
  dir("open", 0777);
  file("open/prog", 0755);
  dir("group", 0775);
  file("group/prog", 0755);
  // A sticky folder that anyone may write, like /tmp, passes for an existing program the user
  // owns. A missing name in it is reported, because anyone could create that file.
  dir("sticky", 01777);
  file("sticky/prog", 0755);
  file("closed/writable", 0666);
  file("closed/group-writable", 0775);
  // closed/link points into the open folder, linked-folder points to the open folder itself, and
  // closed/dangling points to a file that does not exist. The expectations show that links are
  // followed to the folder of their target, and that a dangling link is reported as itself.
  link("open/prog", "closed/link");
  link("open", "linked-folder");
  link("closed/nothing", "closed/dangling");
  link("closed/prog", "closed/good-link");
  struct Case {
    const char* title;
    std::string path;   // below the test's folder
    // The expected result is base + "/" + place, or "" when place is empty.
    std::string place;  // below the test's folder; "" for none
    bool needsRoot = false;
  } cases[] = {
      {"a program in a folder only its owner may write", "closed/prog", ""},
      {"a missing program in such a folder", "closed/missing", ""},
      {"a missing folder in such a folder", "closed/no/prog", ""},
      {"a folder others may write", "open/prog", "open"},
      {"a folder the group may write", "group/prog", "group"},
      {"a sticky folder others may write, as /tmp, above a program of the owner", "sticky/prog", ""},
      {"a sticky folder where the program is missing: anyone may make it", "sticky/missing", "sticky"},
      {"a program others may write", "closed/writable", "closed/writable"},
      {"a program the group may write", "closed/group-writable", "closed/group-writable"},
      {"a link to a program in a folder others may write", "closed/link", "open"},
      {"a folder linked to one others may write", "linked-folder/prog", "open"},
      {"a link that leads nowhere", "closed/dangling", "closed/dangling"},
      {"a link to a program in a closed folder", "closed/good-link", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(UntrustedPlace(base + "/" + c.path, me), c.place.empty() ? "" : base + "/" + c.place);
  }
  // A relative path comes back unchanged, and an empty path gives ".", so neither is ever
  // accepted.
  EXPECT_EQ(UntrustedPlace("relative/prog", me), "relative/prog");
  EXPECT_EQ(UntrustedPlace("", me), ".");

  // places of another user (only root can make them)
  if (me == 0) {
    dir("foreign", 0755, 65534);
    file("foreign/prog", 0755);
    file("closed/foreign-prog", 0755, 65534);
    file("sticky/foreign-prog", 0755, 65534);
    // A folder owned by another user is reported, even when its mode is 0755.
    EXPECT_EQ(UntrustedPlace(base + "/foreign/prog"), base + "/foreign");
    EXPECT_EQ(UntrustedPlace(base + "/closed/foreign-prog"), base + "/closed/foreign-prog");
    // A file owned by another user is reported even in a sticky folder, where the user's own file
    // passes.
    EXPECT_EQ(UntrustedPlace(base + "/sticky/foreign-prog"), base + "/sticky/foreign-prog");
    EXPECT_EQ(UntrustedPlace(base + "/closed/prog"), "");  // root's own test folder
  }
}

}  // namespace
}  // namespace fnk::fnksrv
