#pragma once
// testenv/fake_ldap_server.py for one test: free ports on a loopback address
// (127.0.0.1 unless told), its own certificate, a log of the binds it saw.
// With a namespace name it runs inside that network namespace.
#include <sstream>
#include <string>
#include <vector>

#include "fnk/testenv/temp_folder.hpp"
#include "test_server.hpp"

namespace fnk::testenv {

class FakeLdapServer {
 public:
  // `options` are the server's own ("--mode", "trickle", ...).
  FakeLdapServer(const std::string& state_folder, const std::vector<std::string>& options,
                 const std::string& ns = "", const std::string& address = "127.0.0.1")
      : address_(address),
        log_(state_folder + "/binds.log"),
        server_(ns, Command(state_folder, log_, address, options), 20000) {
    std::istringstream fields(server_.ReadyLine());
    for (std::string field; fields >> field;) {
      const std::string name = field.substr(0, field.find('=')), value = field.substr(field.find('=') + 1);
      if (name == "port") port_ = value;
      if (name == "ldaps") ldaps_port_ = value;
      if (name == "ca") ca_ = value;
    }
  }

  bool Ready() const { return !port_.empty() && !ca_.empty(); }
  const std::string& Port() const { return port_; }
  std::string Uri() const { return "ldap://" + address_ + ":" + port_; }
  std::string LdapsUri() const { return "ldaps://" + address_ + ":" + ldaps_port_; }
  const std::string& CaFile() const { return ca_; }
  // One line per bind: "bind tls=yes|no dn=... password=<hex>".
  std::string Binds() const { return ReadFile(log_); }

 private:
  static std::vector<std::string> Command(const std::string& state_folder, const std::string& log,
                                          const std::string& address, const std::vector<std::string>& options) {
    std::vector<std::string> command{"/usr/bin/python3", Script("fake_ldap_server.py"), "--state", state_folder,
                                     "--log", log, "--address", address};
    command.insert(command.end(), options.begin(), options.end());
    return command;
  }

  std::string address_;
  std::string log_;
  TestServer server_;
  std::string port_, ldaps_port_, ca_;
};

}  // namespace fnk::testenv
