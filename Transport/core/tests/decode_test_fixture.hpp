#pragma once
// A fixture for decoding tests: a receive directory of its own as TempDir,
// and a log file per test whose lines can be read without their time stamps.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "files/temp_dir.hpp"
#include "test_env.hpp"

namespace transport::test {

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    recv_ = MakeDir(name + "-recv");
    log_ = TestDir() + "/" + name + ".log";
    SetTempDir(recv_);
  }
  void TearDown() override { CloseLog(); }

  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const std::string& line : LogLines(log_)) {
      if (line.size() > 21) texts.push_back(line.substr(21));
    }
    return texts;
  }
  std::string recv_, log_;
};

}  // namespace transport::test
