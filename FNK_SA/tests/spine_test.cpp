/*
 * Checks the internal pieces the exports rest on. ReturnText fills one shared result buffer.
 * PrepareOutputFile makes or takes the FNK3.TMP folder under TMPDIR, truncates the named file, and
 * records its path for CurrentOutputPath. OutputLineWriter appends CRLF lines through the
 * OutputFile it is given, so PrepareOutputFile comes first and any refusal there makes the writer
 * fail too. The number passed does not always appear as given: "FN" with 22 names FN16.TMP.
 * SleepMilliseconds is checked last.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "spine/output_folder.hpp"
#include "spine/output_line.hpp"
#include "spine/result_buffer.hpp"
#include "spine/sleep.hpp"
#include "test_folder.hpp"

namespace fnk::sa {
namespace {

using testing::ReadFile;
using testing::TestFolder;

TEST(ResultBuffer, ClearsTheWholeBufferBeforeEachText) {
  const std::string long_text(5000, 'x');
  // Both calls return the same buffer. After "ab", bytes 2 up to the buffer size must be zero, so
  // no tail of the 5000 x's remains.
  const char* first = ReturnText(long_text);
  const char* second = ReturnText("ab");
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "ab");
  for (std::size_t i = 2; i < kResultBufferSize; ++i) ASSERT_EQ(second[i], '\0') << i;
  const std::string too_long(kResultBufferSize + 10, 'y');
  // Text longer than the buffer is cut to one byte less than its size, which leaves room for the
  // terminator.
  EXPECT_EQ(std::strlen(ReturnText(too_long)), kResultBufferSize - 1);
}

TEST(OutputFolder, CreatedPrivateAndNamesTheFiles) {
  TestFolder folder;
  EXPECT_EQ(PrepareOutputFile("FN", 22).Path(), folder.Output() + "/FN16.TMP");
  // CurrentOutputPath follows the latest successful prepare.
  EXPECT_STREQ(CurrentOutputPath(), (folder.Output() + "/FN16.TMP").c_str());
  EXPECT_EQ(PrepareOutputFile("RT", 2).Path(), folder.Output() + "/RT2.TMP");
  EXPECT_EQ(PrepareOutputFile("FN", 2).Path(), folder.Output() + "/FN2.TMP");
  struct stat st {};
  // lstat checks the folder itself rather than whatever a link would point to. The folder must
  // have mode 0700 and the file mode 0600.
  ASSERT_EQ(lstat(folder.Output().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat((folder.Output() + "/FN2.TMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OutputFolder, PreparingTruncatesAnExistingFile) {
  TestFolder folder;
  const std::string path = PrepareOutputFile("RT", 2).Path();
  testing::WriteFile(path, "old content");
  // Preparing the same name again gives the same path and empties the file.
  EXPECT_EQ(PrepareOutputFile("RT", 2).Path(), path);
  EXPECT_EQ(ReadFile(path), "");
}

// Whatever stands in the way of the folder or a file gives "" and nothing is
// written through it.
TEST(OutputFolder, ForeignThingsInTheWayGiveEmpty) {
  struct Case {
    const char* name;
    void (*make)(const TestFolder&);
  };
  const Case cases[] = {
      {"file named FNK3.TMP", [](const TestFolder& f) { testing::WriteFile(f.Output(), "x"); }},
      {"link FNK3.TMP to a folder",
       [](const TestFolder& f) {
         mkdir((f.Path() + "/elsewhere").c_str(), 0700);
         ASSERT_EQ(symlink((f.Path() + "/elsewhere").c_str(), f.Output().c_str()), 0);
       }},
      {"folder of another user", [](const TestFolder& f) {
         mkdir(f.Output().c_str(), 0700);
         if (geteuid() == 0) ASSERT_EQ(chown(f.Output().c_str(), 65534, 65534), 0);
         else chmod(f.Output().c_str(), 0770);  // without root: stands in as a foreign mode
       }},
      {"folder open to others", [](const TestFolder& f) {
         mkdir(f.Output().c_str(), 0700);
         chmod(f.Output().c_str(), 0777);
       }},
      {"folder that the group may write", [](const TestFolder& f) {
         mkdir(f.Output().c_str(), 0700);
         chmod(f.Output().c_str(), 0770);
       }},
      {"folder that others may write, sticky", [](const TestFolder& f) {
         mkdir(f.Output().c_str(), 0700);
         // The sticky bit does not make a folder that others may write acceptable.
         chmod(f.Output().c_str(), 01703);
       }},
      {"link in place of the file",
       [](const TestFolder& f) {
         mkdir(f.Output().c_str(), 0700);
         testing::WriteFile(f.Path() + "/target", "keep");
         ASSERT_EQ(symlink((f.Path() + "/target").c_str(), (f.Output() + "/RT2.TMP").c_str()), 0);
       }},
      {"fifo in place of the file",
       [](const TestFolder& f) {
         mkdir(f.Output().c_str(), 0700);
         ASSERT_EQ(mkfifo((f.Output() + "/RT2.TMP").c_str(), 0600), 0);
       }},
      {"folder in place of the file", [](const TestFolder& f) {
         mkdir(f.Output().c_str(), 0700);
         mkdir((f.Output() + "/RT2.TMP").c_str(), 0700);
       }},
  };
  // After each obstacle, the prepare must fail with an empty path and clear CurrentOutputPath. A
  // writer given that file must refuse to append and report Failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    c.make(folder);
    const OutputFile file = PrepareOutputFile("RT", 2);
    EXPECT_FALSE(file.Ok());
    EXPECT_EQ(file.Path(), "");
    EXPECT_STREQ(CurrentOutputPath(), "");
    OutputLineWriter writer(file);
    EXPECT_FALSE(writer.AppendOutputLine("line\n"));
    EXPECT_TRUE(writer.Failed());
  }
  TestFolder folder;
  testing::WriteFile(folder.Path() + "/target", "keep");
  mkdir(folder.Output().c_str(), 0700);
  symlink((folder.Path() + "/target").c_str(), (folder.Output() + "/RT2.TMP").c_str());
  // With a link in place of the file, preparing must not truncate the file the link points to, so
  // "keep" stays.
  PrepareOutputFile("RT", 2);
  EXPECT_EQ(ReadFile(folder.Path() + "/target"), "keep");
}

TEST(OutputFolder, PathOverTheLimitGivesEmpty) {
  TestFolder folder;
  std::string deep = folder.Path();
  // Steps of 21 characters until the folder is at least 250 long. With FNK3.TMP and FN16.TMP
  // added, the file path passes the limit.
  while (deep.size() < 250) {
    deep += "/dddddddddddddddddddd";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  setenv("TMPDIR", deep.c_str(), 1);
  EXPECT_FALSE(PrepareOutputFile("FN", 22).Ok());
  EXPECT_STREQ(CurrentOutputPath(), "");
}

// A folder of ours that others may read or enter but not write is taken and
// closed to them.
TEST(OutputFolder, AFolderOfOursThatOthersCannotWriteIsTakenAndMade0700) {
  // None of these modes lets group or others write. Each folder is taken, and the 07777 mask also
  // shows that no special bits remain.
  for (mode_t mode : {0755, 0711, 0750, 0705, 0744}) {
    SCOPED_TRACE(mode);
    TestFolder folder;
    ASSERT_EQ(mkdir(folder.Output().c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.Output().c_str(), mode), 0);
    const OutputFile file = PrepareOutputFile("FN", 22);
    EXPECT_EQ(file.Path(), folder.Output() + "/FN16.TMP");
    struct stat st {};
    ASSERT_EQ(lstat(folder.Output().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

// The folder is opened once: swapped for a link (or another folder) after the
// check, it is still the checked folder that gets the lines, and the other
// place gets nothing.
TEST(OutputFolder, ASwappedFolderReceivesNothing) {
  struct Case {
    const char* name;
    bool link;  // a link to the other folder, else the other folder itself
  } cases[] = {{"link in its place", true}, {"another folder in its place", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const OutputFile file = PrepareOutputFile("FN", 22);
    ASSERT_TRUE(file.Ok());
    const std::string other = folder.Path() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    // The checked folder is moved only after the prepare. Lines must still reach moved/FN16.TMP,
    // and the 0777 folder must stay empty.
    ASSERT_EQ(rename(folder.Output().c_str(), (folder.Path() + "/moved").c_str()), 0);
    if (c.link) {
      ASSERT_EQ(symlink(other.c_str(), folder.Output().c_str()), 0);
    } else {
      ASSERT_EQ(rename(other.c_str(), folder.Output().c_str()), 0);
    }
    OutputLineWriter writer(file);
    EXPECT_TRUE(writer.AppendOutputLine("1RANGE={{1}}\n"));
    EXPECT_EQ(ReadFile(folder.Path() + "/moved/FN16.TMP"), "1RANGE={{1}}\r\n");
    EXPECT_TRUE(testing::FileNames(c.link ? other : folder.Output()).empty());
  }
}

// A trailing "\n" becomes "\r\n". Each line can be read right after its append, without closing
// the writer. The 1000-character value must reach the file whole.
TEST(OutputLineWriter, LinesEndWithCrLfAndReachTheFileAtOnce) {
  TestFolder folder;
  const OutputFile file = PrepareOutputFile("FN", 22);
  // The reference points into file, which lives until the end of the test.
  const std::string& path = file.Path();
  OutputLineWriter writer(file);
  EXPECT_TRUE(writer.AppendOutputLine("%uRANGE={{%u}}{{%s}}\n", 1u, 2u, "10.0.0.1"));
  EXPECT_EQ(ReadFile(path), "1RANGE={{2}}{{10.0.0.1}}\r\n");
  const std::string long_value(1000, 'v');
  EXPECT_TRUE(writer.AppendOutputLine("%s\n", long_value.c_str()));
  EXPECT_EQ(ReadFile(path), "1RANGE={{2}}{{10.0.0.1}}\r\n" + long_value + "\r\n");
  EXPECT_FALSE(writer.Failed());
}

TEST(OutputLineWriter, AFileThatIsNotRegularIsRefused) {
  // An OutputFile built by hand over a descriptor of the /dev directory with the name "full". The
  // writer must refuse it and report Failed.
  const OutputFile dev(open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "full", "/dev/full");
  OutputLineWriter writer(dev);
  EXPECT_FALSE(writer.AppendOutputLine("x\n"));
  EXPECT_TRUE(writer.Failed());
}

TEST(Sleep, ZeroAndNegativeReturnAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  SleepMilliseconds(0);
  SleepMilliseconds(-1);
  // The lowest int is written this way because 2147483648 alone does not fit in an int literal.
  SleepMilliseconds(-2147483647 - 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  const auto before = std::chrono::steady_clock::now();
  // A positive value must wait at least that long.
  SleepMilliseconds(20);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace fnk::sa
