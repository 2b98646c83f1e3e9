// Received files appear under their names only when complete: nothing
// half-written is seen while they are written, or left when the writer
// gives up or dies.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files/received_file.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

bool WriteText(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST(ReceivedFileTest, NamedOnlyWhenPublished) {
  const std::string dir = test::MakeDir("publish");
  test::WriteFile(dir + "/a.txt", "old contents");
  {
    ReceivedFile file;
    ASSERT_TRUE(file.Open(dir));
    ASSERT_TRUE(WriteText(file.Fd(), "new"));
    EXPECT_EQ(test::ListDir(dir), std::vector<std::string>{"a.txt"});
    ASSERT_TRUE(file.Publish(dir + "/a.txt"));  // replaces the file of that name
  }
  EXPECT_EQ(test::ListDir(dir), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(test::ReadFile(dir + "/a.txt"), "new");

  ReceivedFile published;
  ASSERT_TRUE(published.Open(dir));
  ASSERT_TRUE(published.Publish(dir + "/b.txt"));
  EXPECT_EQ(test::ListDir(dir).size(), 2u);
  published.Discard();  // a message dropped after its files were named
  EXPECT_EQ(test::ListDir(dir), std::vector<std::string>{"a.txt"});
}

TEST(ReceivedFileTest, NothingLeftWhenGivenUpOrTheWriterDies) {
  const std::string dir = test::MakeDir("abandon");
  {
    ReceivedFile file;
    ASSERT_TRUE(file.Open(dir));
    ASSERT_TRUE(WriteText(file.Fd(), "half"));
  }
  EXPECT_TRUE(test::ListDir(dir).empty());

  const pid_t child = fork();
  if (child == 0) {
    ReceivedFile file;
    const bool written = file.Open(dir) && WriteText(file.Fd(), "half");
    _exit(written ? 0 : 1);  // dies without publishing, no destructor runs
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(test::ListDir(dir).empty());
}

// A complete file put away (its descriptor freed) waits under a hidden name
// until it is published by a rename; a name that by then leads to another
// file is never removed.
TEST(ReceivedFileTest, HiddenUntilPublishedAndNeverRemovesAnotherFile) {
  const std::string dir = test::MakeDir("hidden");
  ReceivedFile file;
  ASSERT_TRUE(file.Open(dir));
  ASSERT_TRUE(WriteText(file.Fd(), "complete"));
  ASSERT_TRUE(file.Hide());
  EXPECT_FALSE(file.IsOpen());
  std::vector<std::string> names = test::ListDir(dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".TRpart-", 0), 0u) << names[0];
  test::WriteFile(dir + "/target.txt", "another message's file");
  ASSERT_TRUE(file.Publish(dir + "/target.txt"));
  EXPECT_EQ(test::ListDir(dir), std::vector<std::string>{"target.txt"});
  EXPECT_EQ(test::ReadFile(dir + "/target.txt"), "complete");

  // Another message's file takes the name; discarding ours leaves it.
  test::WriteFile(dir + "/next.txt", "next");
  ASSERT_EQ(std::rename((dir + "/next.txt").c_str(), (dir + "/target.txt").c_str()), 0);
  file.Discard();
  EXPECT_EQ(test::ReadFile(dir + "/target.txt"), "next");

  ReceivedFile hidden;
  ASSERT_TRUE(hidden.Open(dir));
  ASSERT_TRUE(hidden.Hide());
  hidden.Discard();
  EXPECT_EQ(test::ListDir(dir), std::vector<std::string>{"target.txt"});
}

}  // namespace
}  // namespace transport
