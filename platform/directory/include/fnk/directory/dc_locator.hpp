#pragma once
// The domain-controller locator: the default domain is found when its
// configured directory answers; any other domain when a target of the DNS
// SRV record _ldap._tcp.dc._msdcs.<name> answers a read of its root object.
// The DNS server is the system's, or FNKTOOLS_DNS_SERVER (ip[:port]).
#include <string>

#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/directory_provider.hpp"

namespace fnk::directory {

struct DcLocatorSettings {
  std::string dns_server;  // FNKTOOLS_DNS_SERVER: "ip" or "ip:port" ("[ip6]:port"); empty: the system's
  int timeout_ms = 15000;  // FNKTOOLS_TIMEOUT_MS: the longest wait for one answer

  static DcLocatorSettings FromEnvironment();
};

// One locator serves one call: every lookup it makes ends by one deadline,
// the provider's deadline setting from the locator's making (or the
// calling thread's call deadline, when that is earlier). Once it has
// passed, a domain other than the known default one is not found.
class DcLocator {
 public:
  DcLocator(DirectoryProvider& provider, DcLocatorSettings settings);

  // True when a controller of that DNS domain answers; *uri names it
  // (empty for the default domain's configured one).
  bool Locate(const std::string& dns_name, std::string* uri = nullptr);
  // The default domain's naming context as the caller just read it: saves
  // a read of the root object.
  void SetDefaultNamingContext(const std::string& naming_context);

 private:
  std::string DefaultDomain();

  DirectoryProvider& provider_;
  DcLocatorSettings settings_;
  Clock::time_point deadline_;
  std::string default_domain_;
  bool default_known_ = false;
};

// The SRV targets of _ldap._tcp.dc._msdcs.<name> as "ldap://host:port", in
// order; empty when there are none, the DNS server does not answer or the
// call has no time left. A target that is not a host name (letters,
// digits, hyphens and dots) is passed over.
std::vector<std::string> LookUpDcUris(const std::string& dns_name, const DcLocatorSettings& settings);

// True when the directory at that URI answers an anonymous read of its root
// object within timeout_ms.
bool RootObjectAnswers(const std::string& uri, int timeout_ms);

}  // namespace fnk::directory
