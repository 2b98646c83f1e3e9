#pragma once
// The tests' DNS server (dns_server.py) on a free port of 127.0.0.1, serving a
// table file (see dns_server.py), for code that takes a DNS server setting:
//
//   fnk::testenv::LoopbackDns dns(table);
//   ASSERT_TRUE(dns.Ready()) << dns.Output();
//   settings.dns_server = dns.Address();  // "127.0.0.1:<port>"
#include <memory>
#include <string>
#include <vector>

#include "test_server.hpp"

namespace fnk::testenv {

class LoopbackDns {
 public:
  explicit LoopbackDns(const std::string& table) {
    // A free UDP port may be taken for TCP: try again then.
    for (int attempt = 0; attempt < 5 && (!server_ || !server_->Ready()); ++attempt) {
      server_ = std::make_unique<TestServer>(
          "", std::vector<std::string>{"/usr/bin/python3", Script("dns_server.py"), "--table", table, "--address",
                                       "127.0.0.1", "--port", "0"});
    }
    if (server_->Ready()) address_ = "127.0.0.1:" + server_->ReadyLine();
  }

  bool Ready() const { return !address_.empty(); }
  // What the server printed (why it did not start).
  const std::string& Output() const { return server_->Output(); }
  const std::string& Address() const { return address_; }

 private:
  std::unique_ptr<TestServer> server_;
  std::string address_;
};

}  // namespace fnk::testenv
