// Every test process gets a private temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

int main(int argc, char** argv) {
  std::string pattern = "/tmp/transport_net_test_XXXXXX";
  if (!mkdtemp(pattern.data())) return 2;
  setenv("TMPDIR", pattern.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
