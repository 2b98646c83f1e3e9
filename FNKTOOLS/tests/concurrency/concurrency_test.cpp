// The parent-GUID cache used from two threads at once (run under TSan).
#include <gtest/gtest.h>

#include <thread>

#include "memory_fixture.hpp"
#include "domains/parent_guid.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using testing::ContextOver;
using testing::SmallDomain;

TEST(ParentGuid, CacheIsSafeBetweenThreads) {
  testing::TempFolder temp;
  auto context = ContextOver(SmallDomain());
  // Each thread opens its own search handle, so only the context and its parent-GUID cache are
  // shared, and 200 lookups per thread let reads and writes of that cache overlap.
  auto run = [&] {
    auto search = context->Directory().Open("corp.test");
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(Get_parent_node_guid(*context, search.get(), "CN=x,OU=Sales (EU),DC=corp,DC=test",
                                     "CN=x,OU=Sales (EU),DC=corp,DC=test"),
                "{02020202-0202-0202-0202-020202020202}");
    }
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  // After both threads, the cache must still hold at least the entry their lookups stored.
  EXPECT_GE(context->parent_guid_cache.size(), 1u);
  // The naming context itself, asked with no search handle, answers an empty GUID.
  EXPECT_EQ(Get_parent_node_guid(*context, nullptr, "DC=corp,DC=test", "DC=corp,DC=test"), "");
}

}  // namespace
}  // namespace fnk::tools
