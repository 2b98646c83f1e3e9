#pragma once
// The Python HTTP server of the download tests as a child process: its two
// ports (plain and TLS) and the lines it prints about connections.
#include <chrono>
#include <cstdio>
#include <string>

#include "child_process.hpp"

namespace fnk::tools::testing {

class HttpTestServer {
 public:
  HttpTestServer() : process_({"/usr/bin/python3", HTTP_TEST_SERVER}) {
    std::string line;
    ready_ = process_.ReadLine(line, std::chrono::seconds(20)) &&
             std::sscanf(line.c_str(), "ports %d %d", &port_, &tls_port_) == 2;
  }

  bool ready() const { return ready_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string TlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
  }
  bool ReadLine(std::string& line, std::chrono::milliseconds wait) { return process_.ReadLine(line, wait); }

 private:
  ChildProcess process_;
  int port_ = 0;
  int tls_port_ = 0;
  bool ready_ = false;
};

}  // namespace fnk::tools::testing
