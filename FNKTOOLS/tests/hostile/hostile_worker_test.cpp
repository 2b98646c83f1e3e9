// Structure workers against a server that sends half an entry and then
// nothing: a kill ends the worker's directory call at once (not at the
// time-out), and no more than 64 workers live at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "hostile_host.hpp"

namespace fnk::tools {
namespace {

using testing::FakeLdapServer;
using testing::HostRun;
using testing::TempFolder;

// A host of the library against a server that sends half an entry and
// then nothing; the waits are long, so only a kill or the exit ends one.
class HostileWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<FakeLdapServer>(state_.Path(), std::vector<std::string>{"--mode", "half-entry"});
    ASSERT_TRUE(server_->Ready());
    host_ = std::make_unique<HostRun>(temp_, *server_, server_->LdapsUri());
    host_->Set("FNKTOOLS_TIMEOUT_MS", "30000");
    host_->Set("FNKTOOLS_DEADLINE_MS", "60000");
  }

  TempFolder state_, temp_;
  std::unique_ptr<FakeLdapServer> server_;
  std::unique_ptr<HostRun> host_;
};

// "threads=N ms=N" of the host's threads-down step.
void ReadThreadsLine(const std::string& line, long& threads, long& ms) {
  threads = ms = -1;
  std::sscanf(line.c_str(), "threads=%ld ms=%ld", &threads, &ms);
}

TEST_F(HostileWorkers, AKillEndsTheWorkersDirectoryCallAtOnce) {
  const auto out = host_->Run({{"start", "fake.test"},
                             {"sleep", "1500"},
                             {"status", "last"},
                             {"kill", "last"},
                             {"threads-down", "1", "10000"},
                             {"status", "last"}});
  ASSERT_EQ(out.size(), 4u) << host_->Last().out;
  EXPECT_EQ(out[1], "{{28}}");
  long threads = 0, ms = 0;
  ReadThreadsLine(out[2], threads, ms);
  EXPECT_EQ(threads, 1) << out[2];
  EXPECT_LT(ms, 2000) << "the worker stayed in its directory call: " << out[2];
  EXPECT_EQ(out[3], "{{30}}");
}

TEST_F(HostileWorkers, AtMost64WorkersLive) {
  std::vector<std::vector<std::string>> steps;
  for (int i = 0; i < 66; ++i) steps.push_back({"start", "fake.test"});
  for (int id = 2; id < 2 + 64; ++id) steps.push_back({"kill", std::to_string(id)});
  steps.push_back({"threads-down", "1", "20000"});
  steps.push_back({"start", "fake.test"});
  steps.push_back({"kill", "last"});
  const auto out = host_->Run(steps);
  ASSERT_EQ(out.size(), 66u + 2u) << host_->Last().out.substr(0, 500);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i].rfind("0;", 0), 0u) << i << ": " << out[i];
  EXPECT_EQ(out[64], "1");
  EXPECT_EQ(out[65], "1");
  long threads = 0, ms = 0;
  ReadThreadsLine(out[66], threads, ms);
  EXPECT_EQ(threads, 1) << out[66];
  EXPECT_EQ(out[67].rfind("0;", 0), 0u) << "a start after the kills: " << out[67];
}

// The library is linked -z nodelete: dlclose leaves it loaded and its
// worker running; the process's exit stops the worker (its call ends at
// once) without waiting for its time-out.
TEST_F(HostileWorkers, AWorkerRunsOnAfterDlcloseAndStopsAtExit) {
  const auto out = host_->Run({{"start", "fake.test"}, {"sleep", "1000"}, {"dlclose"}, {"status", "last"}});
  ASSERT_EQ(out.size(), 3u) << host_->Last().out;
  EXPECT_EQ(out[1], "loaded=1");
  EXPECT_EQ(out[2], "{{28}}");
  EXPECT_LT(host_->Last().seconds, 1.0 + 3.0);  // the sleep, start-up and the exit
}

}  // namespace
}  // namespace fnk::tools
