#include "fnk/directory/ldap_settings.hpp"

#include <cstdlib>

#include "fnk/platform/number_format.hpp"

namespace fnk::directory {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Builds settings from the FNKTOOLS_ environment variables; an unset variable reads as an empty
// string.
LdapSettings LdapSettings::FromEnvironment() {
  LdapSettings s;
  s.uri = Env("FNKTOOLS_LDAP_URI");
  s.domain = Env("FNKTOOLS_DOMAIN");
  // Any value other than "simple" keeps the default auth.
  if (Env("FNKTOOLS_LDAP_AUTH") == "simple") s.auth = Auth::Simple;
  s.bind_dn = Env("FNKTOOLS_LDAP_BIND_DN");
  s.password_file = Env("FNKTOOLS_LDAP_PASSWORD_FILE");
  s.start_tls = Env("FNKTOOLS_LDAP_STARTTLS") == "1";
  std::uint64_t ms = 0;
  // The default timeout is replaced only by a value that ParseDigits accepts with the limit
  // 3600000 and that is above zero.
  if (platform::ParseDigits(Env("FNKTOOLS_TIMEOUT_MS"), 3600000, ms) && ms > 0) {
    s.timeout_ms = static_cast<int>(ms);
  }
  return s;
}

}  // namespace fnk::directory
