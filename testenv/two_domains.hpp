#pragma once
// C++ side of two-dc-start.sh for tests: the settings of the two domains
// with a trust, read from FNK_TWO_DC_STATE/two-dc.env once no start runs
// (a start holds FNK_TWO_DC_STATE/.lock; scripts/test.sh starts one beside
// the build).
//
//   fnk::testenv::TwoDomains env;
//   if (!env.Ready()) FNK_FIXTURE_UNAVAILABLE(env.Why());
//   env.Get("TWO_DC_B_DNS_DOMAIN");            // "b.test"
//   env.Start({{"TWO_DC_TRUST_TYPE", "none"}});  // the pair without its trust
//
// Link with the CMake target fnk_testenv.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "netns.hpp"

namespace fnk::testenv {

class TwoDomains {
 public:
  // Waits up to wait_seconds for a start that runs.
  explicit TwoDomains(int wait_seconds = 300) {
    const char* state = std::getenv("FNK_TWO_DC_STATE");
    if (!state || !*state) {
      why_ = "no two-domain environment: FNK_TWO_DC_STATE is not set (run testenv/two-dc-start.sh STATE "
             "and set it to STATE, or scripts/test.sh)";
      return;
    }
    state_ = state;
    Load(wait_seconds);
  }

  bool Ready() const { return !settings_.empty(); }
  const std::string& Why() const { return why_; }
  // A TWO_DC_* setting; empty when there is none.
  std::string Get(const std::string& name) const {
    auto it = settings_.find(name);
    return it == settings_.end() ? std::string() : it->second;
  }
  std::string Netns() const { return Get("TWO_DC_NETNS"); }

  // Runs two-dc-start.sh again with these settings added to the
  // environment (on a running pair: the trust type changes) and reads the
  // settings anew; false (and Why) when that start fails.
  bool Start(const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{"/usr/bin/env"};
    for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {"/bin/bash", Script("two-dc-start.sh"), state_});
    const CommandResult r = RunCommand(argv, 300);
    settings_.clear();
    if (r.exit_code != 0) {
      why_ = "two-dc-start.sh failed: " + r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
      return false;
    }
    Load(10);
    return Ready();
  }

 private:
  static std::string Script(const std::string& name) { return std::string(FNK_TESTENV_DIR) + "/" + name; }

  void Load(int wait_seconds) {
    const int fd = open((state_ + "/.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      why_ = "the two-domain environment of " + state_ + " was never started";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    bool locked = false;
    while (!(locked = flock(fd, LOCK_SH | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (locked) {
      std::ifstream in(state_ + "/two-dc.env");
      for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find("='");
        if (eq == std::string::npos || line.size() < eq + 3 || line.back() != '\'') continue;
        settings_[line.substr(0, eq)] = line.substr(eq + 2, line.size() - eq - 3);
      }
      flock(fd, LOCK_UN);
    }
    close(fd);
    if (!locked) {
      why_ = "the two-domain environment of " + state_ + " is still starting after " + std::to_string(wait_seconds) +
             " s";
    } else if (settings_.empty()) {
      std::ifstream log(state_ + "/start.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      why_ = "the two-domain environment of " + state_ + " did not start: " +
             text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    }
  }

  std::string state_;
  std::string why_;
  std::map<std::string, std::string> settings_;
};

}  // namespace fnk::testenv
