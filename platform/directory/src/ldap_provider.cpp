/*
 * Opens sessions on the one directory server given in the settings. The domain it serves is
 * settings.domain or, if that is empty, the root object's defaultNamingContext turned into a
 * dotted name. Open accepts only that domain, compared case-insensitively. It then binds a fresh
 * connection, reads both naming contexts and hands the connection and the shared schema to an
 * LdapSession. Errors are kept in last_error_.
 */
#include "fnk/directory/ldap_provider.hpp"

#include "fnk/platform/ascii.hpp"

#include <map>

#include "fnk/directory/filter_escape.hpp"

#include "ldap_connection.hpp"
#include "ldap_session.hpp"

namespace fnk::directory {
namespace {

using platform::AsciiLower;

// DC=corp,DC=example,DC=com -> corp.example.com
std::string DottedFromNamingContext(const std::string& naming_context) {
  std::string dotted;
  for (const std::string& part : SplitDn(naming_context)) {
    // Only components longer than three characters that start with dc=, in any case, count; other
    // components such as OU= are skipped, and so is an empty DC=.
    if (part.size() > 3 && AsciiLower(part.substr(0, 3)) == "dc=") {
      if (!dotted.empty()) dotted += '.';
      dotted += part.substr(3);
    }
  }
  return dotted;
}

}  // namespace

LdapProvider::LdapProvider(LdapSettings settings)
    : settings_(std::move(settings)), schema_(std::make_shared<SchemaTypes>()) {}

bool LdapProvider::ReadDefaultNamingContext(std::string& naming_context) {
  naming_context.clear();
  // Each call opens and binds its own connection, which is closed when the call returns.
  std::unique_ptr<LdapConnection> connection = LdapConnection::Open(settings_, last_error_);
  if (!connection) return false;
  std::map<std::string, std::string> values;
  if (!connection->ReadRoot({"defaultNamingContext"}, values, last_error_)) return false;
  naming_context = values["defaultNamingContext"];
  return true;
}

std::string LdapProvider::DefaultDomain() {
  if (!settings_.domain.empty()) return AsciiLower(settings_.domain);
  // An empty result is not cached, so a read that failed is tried again on the next call.
  if (default_domain_.empty()) {
    std::string naming_context;
    if (ReadDefaultNamingContext(naming_context)) default_domain_ = AsciiLower(DottedFromNamingContext(naming_context));
  }
  return default_domain_;
}

std::unique_ptr<DirectorySession> LdapProvider::Open(const std::string& dotted_domain) {
  std::string wanted = AsciiLower(dotted_domain);
  std::string known = DefaultDomain();
  // When no domain is known, last_error_ keeps the error from reading the naming context.
  if (wanted.empty() || wanted != known) {
    if (!known.empty()) last_error_ = "no domain controller known for " + dotted_domain;
    return nullptr;
  }
  std::unique_ptr<LdapConnection> connection = LdapConnection::Open(settings_, last_error_);
  if (!connection) return nullptr;
  std::map<std::string, std::string> values;
  if (!connection->ReadRoot({"defaultNamingContext", "schemaNamingContext"}, values, last_error_)) return nullptr;
  // An empty schemaNamingContext is passed on as it is; only a missing default naming context
  // fails the open.
  if (values["defaultNamingContext"].empty()) {
    last_error_ = "the server names no default naming context";
    return nullptr;
  }
  return std::make_unique<LdapSession>(std::move(connection), values["defaultNamingContext"],
                                       values["schemaNamingContext"], schema_);
}

}  // namespace fnk::directory
