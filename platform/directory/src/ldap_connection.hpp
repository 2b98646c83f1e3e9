#pragma once
// One bound libldap connection.
#include <ldap.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fnk/directory/ldap_settings.hpp"

namespace fnk::directory {

class LdapConnection {
 public:
  // Connects to settings.uri and binds; null with *error set on failure.
  static std::unique_ptr<LdapConnection> Open(const LdapSettings& settings, std::string& error);
  ~LdapConnection();
  LdapConnection(const LdapConnection&) = delete;
  LdapConnection& operator=(const LdapConnection&) = delete;

  LDAP* Handle() const { return ld_; }
  int TimeoutMs() const { return timeout_ms_; }
  // First values of attributes of the root object ("" base, base scope).
  bool ReadRoot(const std::vector<std::string>& names, std::map<std::string, std::string>& values,
                std::string& error);

 private:
  LdapConnection(LDAP* ld, int timeout_ms) : ld_(ld), timeout_ms_(timeout_ms) {}
  LDAP* ld_;
  int timeout_ms_;
};

}  // namespace fnk::directory
