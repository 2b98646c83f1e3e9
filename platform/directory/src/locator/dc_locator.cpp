#include "fnk/directory/dc_locator.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ldap.h>
#include <netinet/in.h>
#include <resolv.h>

#include <charconv>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <vector>

#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/domain_tree.hpp"
#include "fnk/directory/srv_answer.hpp"
#include "fnk/platform/ascii.hpp"

namespace fnk::directory {
namespace {

int PositiveSetting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  int value = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
  // The whole string must be a positive number: "10x", "0" and "-5" all give the fallback.
  return ec == std::errc() && *end == '\0' && value > 0 ? value : fallback;
}

// "ip" or "ip:port" as an IPv4 address; false when it is neither.
bool ParseServer(const std::string& text, sockaddr_in& address) {
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  std::string host = text;
  // 53 is the DNS port, used when the text has no ":port".
  int port = 53;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) return false;
  }
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // The host must be a dotted IPv4 address; host names and IPv6 addresses are refused.
  return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

bool IsDnsName(const std::string& name) {
  // 253 characters is the longest DNS name in text form; unlike IsHostName, underscores are
  // allowed here.
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

// A host name that may stand in a URI: labels of ASCII letters, digits and
// hyphens, 1 to 63 characters each, joined by dots.
bool IsHostName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      // An empty label is refused, as with a leading dot or "a..b".
      if (label == 0) return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  // A name that ends with a dot ends on an empty label, so "a." is refused.
  return label > 0;
}

}  // namespace

DcLocatorSettings DcLocatorSettings::FromEnvironment() {
  DcLocatorSettings settings;
  if (const char* server = std::getenv("FNKTOOLS_DNS_SERVER")) settings.dns_server = server;
  // Reads the same FNKTOOLS_TIMEOUT_MS as the LDAP settings.
  settings.timeout_ms = PositiveSetting("FNKTOOLS_TIMEOUT_MS", settings.timeout_ms);
  return settings;
}

std::vector<std::string> LookUpDcUris(const std::string& dns_name, const DcLocatorSettings& settings) {
  std::vector<std::string> uris;
  if (!IsDnsName(dns_name)) return uris;
  // The configured timeout is cut by CallDeadline::Clamp, and nothing is sent once no time is
  // left.
  const int ms = MillisecondsLeft(CallDeadline::Clamp(Clock::now() + std::chrono::milliseconds(settings.timeout_ms)));
  if (ms <= 0) return uris;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  // A private resolver state lets the server override apply to this query only and not to the
  // process-wide resolver.
  if (res_ninit(&state) != 0) return uris;
  if (!settings.dns_server.empty()) {
    sockaddr_in address;
    if (!ParseServer(settings.dns_server, address)) {
      res_nclose(&state);
      return uris;  // a bad setting never falls back to the system's server
    }
    // The given server replaces the whole list of servers.
    state.nsaddr_list[0] = address;
    state.nscount = 1;
  }
  // Whole seconds: a wait may pass the call's deadline by less than one.
  state.retrans = ms / 1000 > 0 ? ms / 1000 : 1;
  // retrans is set in whole seconds: 2500 ms gives 2, and 400 ms rounds up to 1.
  state.retry = 1;
  // 65535 bytes is the largest DNS message.
  std::vector<unsigned char> answer(65535);
  const std::string query = "_ldap._tcp.dc._msdcs." + dns_name;
  const int size = res_nquery(&state, query.c_str(), ns_c_in, ns_t_srv, answer.data(), static_cast<int>(answer.size()));
  res_nclose(&state);
  if (size <= 0) return uris;
  for (const SrvRecord& r : ReadSrvAnswer(answer.data(), static_cast<std::size_t>(size))) {
    // Records with port 0 are skipped, and so are targets that are not plain host names, such as
    // ".".
    if (r.port == 0 || !IsHostName(r.target)) continue;  // never a URI of anything else
    uris.push_back("ldap://" + r.target + ":" + std::to_string(r.port));
  }
  return uris;
}

bool RootObjectAnswers(const std::string& uri, int timeout_ms) {
  // The same clamping to the caller's deadline as in LookUpDcUris.
  const int left = MillisecondsLeft(CallDeadline::Clamp(Clock::now() + std::chrono::milliseconds(timeout_ms)));
  if (left <= 0) return false;
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS || !ld) return false;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Referrals are turned off so that none is followed to another server.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  timeval wait{left / 1000, (left % 1000) * 1000};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &wait);
  // The same wait applies to the connect, to each operation and to this search.
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &wait);
  char attribute[] = "defaultNamingContext";
  char* attributes[] = {attribute, nullptr};
  LDAPMessage* result = nullptr;
  // The search is made without a bind and asks for at most one entry; a base search of "" with
  // (objectClass=*) reads the root object.
  const int rc = ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr, nullptr,
                                   &wait, 1, &result);
  // The URI counts as answering only if exactly one entry came back.
  const bool answered = rc == LDAP_SUCCESS && result && ldap_count_entries(ld, result) == 1;
  if (result) ldap_msgfree(result);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return answered;
}

DcLocator::DcLocator(DirectoryProvider& provider, DcLocatorSettings settings)
    : provider_(provider), settings_(std::move(settings)) {
  const int ms = provider_.DeadlineMs();
  // A DeadlineMs of zero or less gives no limit of its own: the largest time point, then clamped.
  deadline_ = CallDeadline::Clamp(ms > 0 ? Clock::now() + std::chrono::milliseconds(ms) : Clock::time_point::max());
}

std::string DcLocator::DefaultDomain() {
  // A failed read is not cached, so each call tries it again.
  if (!default_known_) {
    std::string naming_context;
    if (provider_.ReadDefaultNamingContext(naming_context)) {
      default_domain_ = platform::AsciiLower(DnsNameFromNamingContext(naming_context));
      default_known_ = true;
    }
  }
  return default_domain_;
}

void DcLocator::SetDefaultNamingContext(const std::string& naming_context) {
  default_domain_ = platform::AsciiLower(DnsNameFromNamingContext(naming_context));
  // An empty context clears the known state, so the next DefaultDomain call reads it from the
  // provider.
  default_known_ = !default_domain_.empty();
}

bool DcLocator::Locate(const std::string& dns_name, std::string* uri) {
  if (uri) uri->clear();
  std::string name = platform::AsciiLower(dns_name);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  // Every lookup of this locator ends by the one deadline it was made with.
  CallDeadline deadline(deadline_);
  // When no default domain is known yet, a deadline that has already passed stops the call before
  // any read.
  if (!default_known_ && CallDeadline::Passed()) return false;
  const std::string known = DefaultDomain();
  // The default domain counts as found, and *uri is left empty.
  if (!known.empty() && name == known) return true;
  for (const std::string& candidate : LookUpDcUris(name, settings_)) {
    // The deadline is checked before each candidate; a probe already running waits out its own
    // timeout.
    if (CallDeadline::Passed()) break;
    if (RootObjectAnswers(candidate, settings_.timeout_ms)) {
      if (uri) *uri = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace fnk::directory
