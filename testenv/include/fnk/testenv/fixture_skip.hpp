#pragma once
// A test whose fixture cannot start (no root, no namespaces, a server that did
// not come up) skips on a developer's machine and fails where fixtures are
// required: scripts/test.sh sets FNK_REQUIRE_FIXTURES=1.
//
//   if (!server.ready()) FNK_FIXTURE_UNAVAILABLE("the test HTTP server did not start");
//
// Skips that are not about a fixture (a sanitized build, a machine that runs
// systemd itself) stay plain GTEST_SKIP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace fnk::testenv {

inline bool FixturesRequired() {
  const char* value = std::getenv("FNK_REQUIRE_FIXTURES");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace fnk::testenv

#define FNK_FIXTURE_UNAVAILABLE(why)                                                     \
  do {                                                                                  \
    if (::fnk::testenv::FixturesRequired()) GTEST_FAIL() << "fixture unavailable: " << why; \
    GTEST_SKIP() << why;                                                                \
  } while (0)
