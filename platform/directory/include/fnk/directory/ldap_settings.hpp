#pragma once
// How the directory is reached: read from the environment when the library
// is loaded. The standard OpenLDAP and Kerberos settings (LDAPCONF,
// LDAPTLS_*, KRB5_CONFIG, KRB5CCNAME, KRB5_CLIENT_KTNAME) apply as well.
#include <cstddef>
#include <string>
#include <vector>

namespace fnk::directory {

struct LdapSettings {
  enum class Auth { Gssapi, Simple };

  std::string uri;             // FNKTOOLS_LDAP_URI: the default domain's controller
  std::string domain;          // FNKTOOLS_DOMAIN: the default domain (dotted); empty: learned from the server
  Auth auth = Auth::Gssapi;    // FNKTOOLS_LDAP_AUTH: "gssapi" (default) or "simple"
  std::string bind_dn;         // FNKTOOLS_LDAP_BIND_DN: simple bind only
  std::string password_file;   // FNKTOOLS_LDAP_PASSWORD_FILE: simple bind only, owner-only file
  bool start_tls = false;      // FNKTOOLS_LDAP_STARTTLS=1: StartTLS on an ldap:// URI
  int timeout_ms = 15000;      // FNKTOOLS_TIMEOUT_MS: the longest wait for one answer
  int deadline_ms = 60000;     // FNKTOOLS_DEADLINE_MS: the longest directory call (default 4 x timeout)
  std::size_t max_message_bytes = 16u << 20;  // FNKTOOLS_MAX_MESSAGE_BYTES: largest message taken in

  static LdapSettings FromEnvironment();
  // The URIs of the list, in order.
  std::vector<std::string> Uris() const;
  // Why a simple bind cannot use these settings (a list that mixes ldaps://
  // and ldap://); empty when it can.
  std::string Refusal() const;
  // The settings for another domain whose controllers the DC locator found
  // ("ldap://host:port", in order): the same bind and TLS rules. Where the
  // default domain is reached over ldaps://, so are they (port 636). A simple
  // bind name "user@x" or "X\user" names the account of the same name in
  // that domain (user@<domain>); a distinguished name is kept.
  LdapSettings ForLocatedDomain(const std::string& dns_domain, const std::vector<std::string>& located) const;
};

}  // namespace fnk::directory
