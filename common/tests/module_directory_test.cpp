/*
 * Checks GetModuleDirectory against the folder the test reads itself from /proc/self/exe, and that
 * two calls return the same buffer.
 */
#include "fnk/common/module_directory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(GetModuleDirectory, IsTheProgramsFolderWithASlash) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  ASSERT_GT(n, 0);
  std::string exe(path, static_cast<std::size_t>(n));
  // A path of 260 bytes or more gives an empty string; the 4096-byte buffer here reads such paths
  // whole.
  const std::string expected = exe.size() < 260 ? exe.substr(0, exe.rfind('/') + 1) : "";
  const char* first = fnk::common::GetModuleDirectory();
  EXPECT_EQ(std::string(first), expected);
  EXPECT_EQ(fnk::common::GetModuleDirectory(), first);  // one static buffer
}

}  // namespace
