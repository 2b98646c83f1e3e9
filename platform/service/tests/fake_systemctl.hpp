#pragma once
// A stand-in systemctl for unit tests: logs its arguments one call a line and answers
// "is-enabled" and "is-active" from files; with run/ and units/ folders beside it, the
// paths of a service manager that has no systemd behind it.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "fnk/service/service_manager.hpp"
#include "fnk/testenv/temp_folder.hpp"

namespace fnk::testing {

class FakeSystemctl {
 public:
  FakeSystemctl() {
    ::mkdir((dir_ + "/run").c_str(), 0755);
    ::mkdir((dir_ + "/units").c_str(), 0755);
    paths_ = {dir_ + "/run", dir_ + "/units", dir_ + "/systemctl"};
    std::ofstream script(paths_.systemctl);
    script << "#!/bin/sh\n"
              "echo \"$*\" >> '" << dir_ << "/calls'\n"
              "case \"$1\" in is-enabled|is-active) cat '" << dir_ << "/'\"$1\" 2>/dev/null;; esac\n"
              "exit 0\n";
    script.close();
    ::chmod(paths_.systemctl.c_str(), 0755);
  }
  // The calls since the last look.
  std::string Calls() {
    std::string calls = testenv::ReadFile(dir_ + "/calls");
    ::unlink((dir_ + "/calls").c_str());
    return calls;
  }
  void Answer(const std::string& command, const std::string& text) { std::ofstream(dir_ + "/" + command) << text; }
  const service::ServiceManagerPaths& paths() const { return paths_; }
  const std::string& dir() const { return dir_; }

 private:
  testenv::TempFolder folder_;
  std::string dir_ = folder_.Path();
  service::ServiceManagerPaths paths_;
};

}  // namespace fnk::testing
