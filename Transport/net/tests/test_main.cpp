// Every test process gets a private temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// mkdtemp fills in the six X's in place; if it fails, the process exits with 2 before any test
// runs.
int main(int argc, char** argv) {
  std::string pattern = "/tmp/transport_net_test_XXXXXX";
  if (!mkdtemp(pattern.data())) return 2;
  setenv("TMPDIR", pattern.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  // The folder and all of its contents go, whatever the tests left; a removal error is ignored, so
  // the exit code stays the tests' result.
  std::filesystem::remove_all(pattern, ignored);
  return result;
}
