// The DC locator's SRV lookups against the tests' DNS server on loopback:
// the order of the targets, names without records, and settings that name
// no usable server (never the system's resolver then).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/dc_locator.hpp"
#include "fnk/directory/memory_directory.hpp"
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
                             "_ldap._tcp.dc._msdcs.gone.test NXDOMAIN\n"
                             "_ldap._tcp.dc._msdcs.odd.test SRV 0 0 389 a,b.odd.test\n"
                             "_ldap._tcp.dc._msdcs.odd.test SRV 1 0 389 a/b.odd.test\n"
                             "_ldap._tcp.dc._msdcs.odd.test SRV 2 0 389 x(y).odd.test\n"
                             "_ldap._tcp.dc._msdcs.odd.test SRV 3 0 389 " + std::string(64, 'l') + ".odd.test\n"
                             "_ldap._tcp.dc._msdcs.odd.test SRV 4 0 0 zero-port.odd.test\n"
                             "_ldap._tcp.dc._msdcs.odd.test SRV 5 0 636 dc-1.odd.test\n";
    for (int i = 0; i < 6; ++i) {
      std::ofstream(table_, std::ios::app) << "_ldap._tcp.dc._msdcs.silent" << i << ".test DROP\n";
    }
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

// A target decoded from DNS that is not a host name never becomes a URI.
TEST_F(DcLocatorLookups, TargetsThatAreNotHostNamesArePassedOver) {
  EXPECT_EQ(LookUpDcUris("odd.test", settings_), (std::vector<std::string>{"ldap://dc-1.odd.test:636"}));
}

// A provider with a deadline setting, over a directory in memory.
class TimedDirectory : public MemoryDirectory {
 public:
  explicit TimedDirectory(int ms) : ms_(ms) { default_naming_context = "DC=home,DC=test"; }
  int DeadlineMs() const override { return ms_; }

 private:
  int ms_;
};

// Against a DNS server that never answers, the lookups of one locator (one
// call) together end by one deadline, whichever scope sets it, plus at most
// one wait; the default domain is still found without the network.
TEST_F(DcLocatorLookups, OneDeadlineForEveryLookupOfALocator) {
  struct Case {
    const char* name;
    int provider_ms;  // the provider's deadline setting
    int call_ms;      // a call deadline around the locator (0: none)
  } cases[] = {{"the provider's deadline", 1500, 0}, {"the caller's deadline", 0, 1500}, {"the earlier", 60000, 1500}};
  settings_.timeout_ms = 1000;
  for (const Case& c : cases) {
    TimedDirectory directory(c.provider_ms);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CallDeadline> call;
    if (c.call_ms > 0) call = std::make_unique<CallDeadline>(c.call_ms);
    DcLocator locator(directory, settings_);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(locator.Locate("silent" + std::to_string(i) + ".test")) << c.name;
    EXPECT_TRUE(locator.Locate("home.test")) << c.name;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.5 + 1.0 + 0.5) << c.name;  // the deadline, one wait, slack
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
