// Structure worker threads open search objects of one provider at once
// (run under TSan; skips without the test domain controller).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dc_environment.hpp"
#include "fnk/directory/ldap_provider.hpp"

namespace fnk::directory {
namespace {

// Other domains are looked up on loopback only, and never found.
DcLocatorSettings NoOtherDomains() { return {testing::kNoDnsServer, 2000}; }

using testing::DcSetting;

TEST(LdapProviderThreads, OpensFailuresAndTheLastErrorAtOnce) {
  FNK_REQUIRE_TEST_DC();
  LdapSettings settings;
  settings.uri = DcSetting("FNK_DC_LDAP_URI");
  LdapProvider provider(settings, NoOtherDomains());  // the domain is learned by whichever thread comes first
  auto work = [&](int id) {
    for (int i = 0; i < 3; ++i) {
      if (id % 2 == 0) {
        auto session = provider.Open(DcSetting("FNK_DC_DNS_DOMAIN"));
        ASSERT_TRUE(session) << provider.LastError();
        SearchRequest r;
        r.scope = Scope::Base;
        r.filter = "(objectClass=*)";
        r.attributes = {"objectGUID"};
        Entry row;
        EXPECT_TRUE(session->Search(r)->Next(row));
      } else {
        EXPECT_EQ(provider.Open("other.example.test"), nullptr);
        EXPECT_FALSE(provider.LastError().empty());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id) threads.emplace_back(work, id);
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace fnk::directory
