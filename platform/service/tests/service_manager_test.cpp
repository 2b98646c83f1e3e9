// The service manager against a stand-in systemctl that logs its arguments and answers
// from files; the real systemd runs in fnksrv's end-to-end tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_systemctl.hpp"
#include "fnk/service/service_manager.hpp"

namespace fnk::service {
namespace {

// Each test gets a fresh fake systemctl: paths_ direct the manager at its folders, and dir_ is
// where the written units are found.
class ServiceManagerTest : public ::testing::Test {
 protected:
  // The expected strings show that each read returns only the calls made since the previous read.
  std::string Calls() { return systemctl_.Calls(); }
  void Answer(const std::string& command, const std::string& text) { systemctl_.Answer(command, text); }

  fnk::testing::FakeSystemctl systemctl_;
  // Initialised from systemctl_, which must therefore stay declared before these members.
  std::string dir_ = systemctl_.dir();
  ServiceManagerPaths paths_ = systemctl_.paths();
};

TEST_F(ServiceManagerTest, NoSystemdNoManager) {
  ServiceManagerPaths paths = paths_;
  paths.runtime = dir_ + "/missing";
  EXPECT_FALSE(ServiceManager::Open(paths));
}

TEST_F(ServiceManagerTest, CreateByStartType) {
  auto manager = ServiceManager::Open(paths_);
  ASSERT_TRUE(manager);
  int error = 0;
  // Boot, system and unknown (5) start types are refused with EINVAL and leave no service behind.
  for (std::uint32_t type : {SERVICE_BOOT_START, SERVICE_SYSTEM_START, 5u}) {
    EXPECT_FALSE(manager->CreateService("Fennick Service", "/opt/fnksrv", {"Fennick", "Service"}, type, &error));
    EXPECT_EQ(error, EINVAL);
  }
  EXPECT_FALSE(manager->ServiceExists("Fennick Service"));

  ASSERT_TRUE(manager->CreateService("Fennick Service", "/opt/fnksrv", {"Fennick", "Service"}, SERVICE_AUTO_START));
  // Auto start reloads systemd and then enables the unit. The '--' keeps the unit name from being
  // read as an option.
  EXPECT_EQ(Calls(), "daemon-reload\nenable -- fennick-service.service\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/units/fennick-service.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A second create of the same name fails with EEXIST.
  EXPECT_FALSE(manager->CreateService("Fennick Service", "/opt/fnksrv", {}, SERVICE_DEMAND_START, &error));
  EXPECT_EQ(error, EEXIST);

  ASSERT_TRUE(manager->DeleteService("Fennick Service"));
  // Delete disables, reloads, then clears any failed state of the unit.
  EXPECT_EQ(Calls(), "disable -- fennick-service.service\ndaemon-reload\nreset-failed -- fennick-service.service\n");
  EXPECT_FALSE(manager->DeleteService("Fennick Service"));

  ASSERT_TRUE(manager->CreateService("Fennick Service", "/opt/fnksrv", {}, SERVICE_DEMAND_START));
  // Demand start only reloads, and nothing is enabled.
  EXPECT_EQ(Calls(), "daemon-reload\n");
  // A double quote in the program path is refused with EINVAL.
  EXPECT_FALSE(manager->CreateService("Other", "/opt/\"x\"", {}, SERVICE_DEMAND_START, &error));
  EXPECT_EQ(error, EINVAL);
}

TEST_F(ServiceManagerTest, StartTypeFromTheUnitState) {
  auto manager = ServiceManager::Open(paths_);
  ASSERT_TRUE(manager);
  EXPECT_FALSE(manager->QueryStartType("Fennick Service"));  // not installed
  ASSERT_TRUE(manager->CreateService("Fennick Service", "/opt/fnksrv", {}, SERVICE_DEMAND_START));
  struct Case {
    const char* answer;
    std::optional<std::uint32_t> type;
  } cases[] = {{"enabled\n", SERVICE_AUTO_START}, {"disabled\n", SERVICE_DEMAND_START}, {"static\n", SERVICE_DEMAND_START},
               {"masked\n", SERVICE_DISABLED}, {"", std::nullopt}};
  // Each is-enabled answer maps to a start type, and an empty answer gives none.
  for (const Case& c : cases) {
    Answer("is-enabled", c.answer);
    EXPECT_EQ(manager->QueryStartType("Fennick Service"), c.type) << c.answer;
  }
  ASSERT_TRUE(manager->DeleteService("Fennick Service"));
  ASSERT_TRUE(manager->CreateService("Fennick Service", "/opt/fnksrv", {}, SERVICE_DISABLED));
  Answer("is-enabled", "disabled\n");
  // A service created disabled reports SERVICE_DISABLED even when systemctl answers disabled.
  EXPECT_EQ(manager->QueryStartType("Fennick Service"), SERVICE_DISABLED);
}

TEST_F(ServiceManagerTest, WaitStoppedPollsUntilInactiveOrTimeOut) {
  auto manager = ServiceManager::Open(paths_);
  ASSERT_TRUE(manager);
  Answer("is-active", "inactive\n");
  // Even with no time to wait, the state is checked once.
  EXPECT_TRUE(manager->WaitStopped("Fennick Service", std::chrono::milliseconds(0)));
  Answer("is-active", "deactivating\n");
  // A state that never reaches inactive ends in false once 250 ms pass.
  EXPECT_FALSE(manager->WaitStopped("Fennick Service", std::chrono::milliseconds(250)));
  ASSERT_TRUE(manager->StopService("Fennick Service"));
  // The stop does not block, and waiting is left to WaitStopped.
  EXPECT_NE(Calls().find("stop --no-block -- fennick-service.service\n"), std::string::npos);
}

}  // namespace
}  // namespace fnk::service
