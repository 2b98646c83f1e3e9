#include "fnk/directory/located_settings.hpp"

namespace fnk::directory {

// Fills in settings.uri with the first domain controller found in DNS whose root object answers.
// This happens only when no URI is set and a domain is. Otherwise, or when no controller answers,
// the settings come back unchanged.
LdapSettings LocateDefaultController(LdapSettings settings, const DcLocatorSettings& locator) {
  if (!settings.uri.empty() || settings.domain.empty()) return settings;
  for (const std::string& uri : LookUpDcUris(settings.domain, locator)) {
    if (RootObjectAnswers(uri, locator.timeout_ms)) {
      settings.uri = uri;
      break;
    }
  }
  return settings;
}

}  // namespace fnk::directory
