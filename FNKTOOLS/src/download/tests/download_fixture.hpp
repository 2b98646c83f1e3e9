#pragma once
// A fresh temporary folder (TMPDIR), no proxy settings, the test HTTP
// server, and polling of the download exports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fnk/testenv/fixture_skip.hpp"
#include "fnktools.h"
#include "http_test_server.hpp"

namespace fnk::tools::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes that /file/N serves.
inline std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i % 256);
  return text;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/fnk-download-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    temp_ = std::string(folder) + "/";
    setenv("TMPDIR", folder, 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
    if (!server_.ready()) FNK_FIXTURE_UNAVAILABLE("the test HTTP server (python3, openssl) did not start");
  }
  void TearDown() override {
    KillDownloadProcess();
    std::string command = "rm -rf " + temp_;
    if (temp_.size() > 20) std::system(command.c_str());
  }

  std::string Target() const { return temp_ + "fnk_nv.txt"; }

  // Polls until the answer is neither "" nor "1;" (at most `wait`).
  static std::string WaitForEnd(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::string answer;
    do {
      answer = GetDownloadResult();
      if (answer != "" && answer != "1;") return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return answer;
  }

  // Polls until the download runs ("1;").
  static bool WaitForRunning() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::string(GetDownloadResult()) == "1;") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // True when the server's next line is that one (within two seconds).
  bool ServerSays(const std::string& expected) {
    std::string line;
    return server_.ReadLine(line, std::chrono::seconds(2)) && line == expected;
  }

  std::string temp_;
  HttpTestServer server_;
};

}  // namespace fnk::tools::testing
