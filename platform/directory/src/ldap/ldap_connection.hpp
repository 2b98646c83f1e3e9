#pragma once
// One bound libldap connection.
#include <ldap.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fnk/directory/call_cancel.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/ldap_settings.hpp"

namespace fnk::directory {

class LdapConnection {
 public:
  // Connects to the first URI of the list that answers and binds, all by
  // the deadline; null with *error set on failure. A simple bind happens
  // only on a connection with verified TLS in place.
  static std::unique_ptr<LdapConnection> Open(const LdapSettings& settings, Clock::time_point deadline,
                                              std::string& error);
  // libldap sets up its global options (and SASL) on its first call, and
  // its TLS layer on the first TLS context, without a lock: made once on the
  // calling thread, neither happens later on two threads at once.
  static void InitializeLibrary(const LdapSettings& settings);
  ~LdapConnection();
  LdapConnection(const LdapConnection&) = delete;
  LdapConnection& operator=(const LdapConnection&) = delete;

  LDAP* Handle() const { return ld_; }
  const LdapSettings& Settings() const { return settings_; }
  // The time of one wait: the per-answer time-out, cut to the deadline.
  timeval WaitTime(Clock::time_point deadline) const;
  // First values of attributes of the root object ("" base, base scope).
  bool ReadRoot(const std::vector<std::string>& names, std::map<std::string, std::string>& values,
                Clock::time_point deadline, std::string& error);

 private:
  LdapConnection(LDAP* ld, const LdapSettings& settings, int fd, std::shared_ptr<CallCancel> cancel)
      : ld_(ld), settings_(settings), fd_(fd), cancel_(std::move(cancel)) {}
  LDAP* ld_;
  LdapSettings settings_;
  int fd_;
  std::shared_ptr<CallCancel> cancel_;  // watches fd_ when the connection was made under one
};

}  // namespace fnk::directory
