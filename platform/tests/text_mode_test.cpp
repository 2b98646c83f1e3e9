#include "fnk/platform/text_mode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fnk::platform {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TextMode, CrLf) {
  EXPECT_EQ(ToCrLf("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(ToCrLf("a\r\nb"), "a\r\r\nb");  // as the Windows run-time writes it
  EXPECT_EQ(ToCrLf(""), "");
  EXPECT_EQ(StripCrLf("line\r\n"), "line");
  EXPECT_EQ(StripCrLf("line\n"), "line");
  EXPECT_EQ(StripCrLf("line"), "line");
}

TEST(TextMode, AppendsAndRefusesLinks) {
  char dir[] = "/tmp/fnk-textmode-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/out.txt";
  EXPECT_EQ(AppendTextMode(file, "{{a}}\n"), 0);
  EXPECT_EQ(AppendTextMode(file, "{{b}}\n"), 0);
  EXPECT_EQ(ReadAll(file), "{{a}}\r\n{{b}}\r\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string victim = std::string(dir) + "/victim";
  const std::string link = std::string(dir) + "/link";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_NE(AppendTextMode(link, "x\n"), 0);
  EXPECT_EQ(ReadAll(victim), "keep");
  EXPECT_NE(AppendTextMode(std::string(dir) + "/missing/x", "x"), 0);
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
}  // namespace fnk::platform
