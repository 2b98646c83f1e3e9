#include "fnk/directory/ldap_settings.hpp"

#include <algorithm>
#include <cstdlib>

#include "fnk/platform/ascii.hpp"
#include "fnk/platform/number_format.hpp"

namespace fnk::directory {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads the same as an empty one.
  return value ? value : "";
}

// The URIs of a list, split at blanks and commas.
std::vector<std::string> SplitUris(const std::string& list) {
  std::vector<std::string> uris;
  std::string one;
  for (char c : list + " ") {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!one.empty()) uris.push_back(one);
      one.clear();
    } else {
      one += c;
    }
  }
  return uris;
}

// A URI shorter than 8 characters never matches.
bool IsLdaps(const std::string& uri) { return platform::AsciiLower(uri.substr(0, 8)) == "ldaps://"; }

}  // namespace

std::vector<std::string> LdapSettings::Uris() const { return SplitUris(uri); }

std::string LdapSettings::Refusal() const {
  if (auth != Auth::Simple) return {};
  std::size_t tls = 0;
  const std::vector<std::string> uris = Uris();
  for (const std::string& one : uris) tls += IsLdaps(one) ? 1 : 0;
  if (tls != 0 && tls != uris.size()) {
    return "FNKTOOLS_LDAP_URI mixes ldaps:// and ldap:// URIs: refused for a simple bind";
  }
  return {};
}

LdapSettings LdapSettings::ForLocatedDomain(const std::string& dns_domain,
                                            const std::vector<std::string>& located) const {
  LdapSettings s = *this;
  s.domain = dns_domain;
  const std::vector<std::string> own = Uris();
  // ldaps is used only if there is at least one own URI and all of them are ldaps.
  const bool ldaps = !own.empty() && std::all_of(own.begin(), own.end(), IsLdaps);
  s.uri.clear();
  for (const std::string& one : located) {
    std::string uri = one;
    if (ldaps) {
      const std::size_t host = one.find("://") + 3;
      uri = "ldaps://" + one.substr(host, one.rfind(':') - host) + ":636";
    }
    s.uri += (s.uri.empty() ? "" : " ") + uri;
  }
  if (auth == Auth::Simple && !bind_dn.empty() && bind_dn.find('=') == std::string::npos) {
    const std::size_t at = bind_dn.find('@');
    const std::size_t slash = bind_dn.find('\\');
    const std::string user = at != std::string::npos      ? bind_dn.substr(0, at)
                             : slash != std::string::npos ? bind_dn.substr(slash + 1)
                                                          : bind_dn;
    s.bind_dn = user + "@" + dns_domain;
  }
  return s;
}

LdapSettings LdapSettings::FromEnvironment() {
  LdapSettings s;
  s.uri = Env("FNKTOOLS_LDAP_URI");
  s.domain = Env("FNKTOOLS_DOMAIN");
  if (Env("FNKTOOLS_LDAP_AUTH") == "simple") s.auth = Auth::Simple;
  s.bind_dn = Env("FNKTOOLS_LDAP_BIND_DN");
  s.password_file = Env("FNKTOOLS_LDAP_PASSWORD_FILE");
  s.start_tls = Env("FNKTOOLS_LDAP_STARTTLS") == "1";
  std::uint64_t number = 0;
  // A value of 0, or one that does not parse, keeps the default. The largest accepted value is
  // 3600000.
  if (platform::ParseDigits(Env("FNKTOOLS_TIMEOUT_MS"), 3600000, number) && number > 0) {
    s.timeout_ms = static_cast<int>(number);
  }
  // The deadline defaults to four timeouts, so 5000 ms gives 20000 ms.
  s.deadline_ms = 4 * s.timeout_ms;
  if (platform::ParseDigits(Env("FNKTOOLS_DEADLINE_MS"), 4 * 3600000, number) && number > 0) {
    s.deadline_ms = static_cast<int>(number);
  }
  // Values below 4096 are ignored.
  if (platform::ParseDigits(Env("FNKTOOLS_MAX_MESSAGE_BYTES"), 1u << 30, number) && number >= 4096) {
    s.max_message_bytes = static_cast<std::size_t>(number);
  }
  return s;
}

}  // namespace fnk::directory
