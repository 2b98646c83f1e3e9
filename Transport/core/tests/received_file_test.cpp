// Received files appear under their names only when complete: nothing
// half-written is seen while they are written, or left when the writer
// gives up or dies.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace transport
