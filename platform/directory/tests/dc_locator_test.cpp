// The DC locator's SRV lookups against the tests' DNS server on loopback:
// the order of the targets, names without records, and settings that name
// no usable server (never the system's resolver then).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fnk/directory/dc_locator.hpp"
#include "loopback_dns.hpp"

namespace fnk::directory {
namespace {

class DcLocatorLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dc-locator-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    table_ = folder_ + "/table";
    std::ofstream(table_) << "_ldap._tcp.dc._msdcs.two.test SRV 10 5 3268 far.two.test\n"
                             "_ldap._tcp.dc._msdcs.two.test SRV 0 5 389 near.two.test\n"
                             "_ldap._tcp.dc._msdcs.none.test SRV 0 0 0 .\n"
                             "_ldap._tcp.dc._msdcs.gone.test NXDOMAIN\n";
    dns_ = std::make_unique<testenv::LoopbackDns>(table_);
    ASSERT_TRUE(dns_->Ready()) << dns_->Output();
    settings_.dns_server = dns_->Address();
    settings_.timeout_ms = 2000;
  }
  void TearDown() override {
    dns_.reset();
    std::remove(table_.c_str());
    rmdir(folder_.c_str());
  }

  std::string folder_, table_;
  std::unique_ptr<testenv::LoopbackDns> dns_;
  DcLocatorSettings settings_;
};

TEST_F(DcLocatorLookups, TargetsInPriorityOrder) {
  EXPECT_EQ(LookUpDcUris("two.test", settings_),
            (std::vector<std::string>{"ldap://near.two.test:389", "ldap://far.two.test:3268"}));
  EXPECT_EQ(LookUpDcUris("TWO.test", settings_).size(), 2u);
  for (const char* name : {"none.test", "gone.test", "other.test", "", "bad name.test", "a/b"}) {
    EXPECT_TRUE(LookUpDcUris(name, settings_).empty()) << name;
  }
}

TEST_F(DcLocatorLookups, SettingsThatNameNoServerFindNothing) {
  for (const char* server : {"not-an-address", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:x", "[::1]:53"}) {
    DcLocatorSettings bad = settings_;
    bad.dns_server = server;
    EXPECT_TRUE(LookUpDcUris("two.test", bad).empty()) << server;
  }
}

}  // namespace
}  // namespace fnk::directory
