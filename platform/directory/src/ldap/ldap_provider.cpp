/*
 * Opens directory sessions for the default domain or a named one. Connect opens and binds a
 * connection and reads both naming contexts from the root object in one search. The default domain
 * comes from settings_.domain or is learnt from a server's default naming context and cached in
 * default_domain_. Any other domain is reached through controllers found in DNS, with settings
 * rewritten by ForLocatedDomain, and each server is checked to serve the domain asked for.
 * MakeSession gives all sessions with the same schema naming context one shared SchemaTypes.
 * mutex_ guards the cache, the schema map and last_error_.
 */
#include "fnk/directory/ldap_provider.hpp"

#include "fnk/platform/ascii.hpp"

#include <map>

#include "fnk/directory/domain_tree.hpp"

#include "ldap_connection.hpp"
#include "ldap_session.hpp"

namespace fnk::directory {
namespace {

using platform::AsciiLower;

// A dotted domain name as a key: lower case, no final dot.
std::string DomainKey(const std::string& dotted) {
  // For example, "Corp.Example.COM." becomes "corp.example.com".
  std::string key = AsciiLower(dotted);
  while (!key.empty() && key.back() == '.') key.pop_back();
  return key;
}

}  // namespace

LdapProvider::LdapProvider(LdapSettings settings, DcLocatorSettings locator)
    : settings_(std::move(settings)), locator_(std::move(locator)) {
  LdapConnection::InitializeLibrary(settings_);
  // A simple-bind configuration that Refusal rejects is reported from the start. An empty Refusal
  // leaves the error empty.
  last_error_ = settings_.auth == LdapSettings::Auth::Simple ? settings_.Refusal() : std::string();
}

Clock::time_point LdapProvider::Deadline() const {
  // Each call gets a fresh deadline, so every connection attempt has the full time.
  return CallDeadline::Clamp(Clock::now() + std::chrono::milliseconds(settings_.deadline_ms));
}

std::string LdapProvider::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

void LdapProvider::SetLastError(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_error_ = error;
}

bool LdapProvider::ReadDefaultNamingContext(std::string& naming_context) {
  naming_context.clear();
  std::string error;
  const Clock::time_point deadline = Deadline();
  std::unique_ptr<LdapConnection> connection = LdapConnection::Open(settings_, deadline, error);
  std::map<std::string, std::string> values;
  if (!connection || !connection->ReadRoot({"defaultNamingContext"}, values, deadline, error)) {
    SetLastError(error);
    return false;
  }
  // ReadRoot sets every requested name, so a missing attribute reads as an empty string.
  naming_context = values["defaultNamingContext"];
  return true;
}

std::string LdapProvider::DefaultDomain() {
  // A configured domain answers without touching the network.
  if (!settings_.domain.empty()) return DomainKey(settings_.domain);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!default_domain_.empty()) return default_domain_;
  }
  std::string naming_context;
  // The lock is not held during the read, so two threads may both read. Each writes the same
  // value.
  if (!ReadDefaultNamingContext(naming_context)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  default_domain_ = AsciiLower(DnsNameFromNamingContext(naming_context));
  return default_domain_;
}

std::unique_ptr<LdapConnection> LdapProvider::Connect(const LdapSettings& settings,
                                                      std::map<std::string, std::string>& root) {
  std::string error;
  const Clock::time_point deadline = Deadline();
  std::unique_ptr<LdapConnection> connection = LdapConnection::Open(settings, deadline, error);
  if (!connection ||
      !connection->ReadRoot({"defaultNamingContext", "schemaNamingContext"}, root, deadline, error)) {
    SetLastError(error);
    return nullptr;
  }
  return connection;
}

std::unique_ptr<DirectorySession> LdapProvider::MakeSession(std::unique_ptr<LdapConnection> connection,
                                                            std::map<std::string, std::string>& root) {
  const std::string schema_context = root["schemaNamingContext"];
  std::shared_ptr<SchemaTypes> types;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sessions whose schema context differs only in case share one entry. operator[] creates an
    // empty slot that is filled just below.
    std::shared_ptr<SchemaTypes>& known = schemas_[AsciiLower(schema_context)];
    if (!known) known = std::make_shared<SchemaTypes>();
    types = known;
  }
  return std::make_unique<LdapSession>(std::move(connection), root["defaultNamingContext"], schema_context,
                                       std::move(types));
}

std::unique_ptr<DirectorySession> LdapProvider::OpenDefaultDomain() {
  std::map<std::string, std::string> values;
  std::unique_ptr<LdapConnection> connection = Connect(settings_, values);
  if (!connection) return nullptr;
  const std::string naming_context = values["defaultNamingContext"];
  if (naming_context.empty()) {
    SetLastError("the server names no default naming context");
    return nullptr;
  }
  const std::string domain = AsciiLower(DnsNameFromNamingContext(naming_context));
  // A configured domain that differs from the server's own is refused, not opened.
  if (domain.empty() || (!settings_.domain.empty() && domain != DomainKey(settings_.domain))) {
    // The server serves another domain than the configured one.
    SetLastError("no domain controller known for " + naming_context);
    return nullptr;
  }
  // Only a domain that was not configured is learnt here.
  if (settings_.domain.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_domain_ = domain;
  }
  return MakeSession(std::move(connection), values);
}

std::unique_ptr<DirectorySession> LdapProvider::Open(const std::string& dotted_domain) {
  const std::string wanted = DomainKey(dotted_domain);
  if (wanted.empty()) {
    SetLastError("no domain name");
    return nullptr;
  }
  std::string known = settings_.domain.empty() ? std::string() : DomainKey(settings_.domain);
  if (known.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    known = default_domain_;
  }
  // A domain other than the known default goes straight to DNS.
  if (!known.empty() && wanted != known) return OpenLocated(wanted);
  // The default domain, or one while the default is not known yet: that is
  // learnt from this connection's own root read, so that the first open
  // binds once.
  std::map<std::string, std::string> values;
  std::unique_ptr<LdapConnection> connection = Connect(settings_, values);
  if (!connection) {
    // With a known default, Connect's error stays as the only one.
    if (!known.empty()) return nullptr;
    // The default domain is not known: the wanted one may still be found in DNS.
    const std::string first = LastError();
    std::unique_ptr<DirectorySession> located = OpenLocated(wanted);
    if (!located) SetLastError(first + "; " + LastError());
    return located;
  }
  const std::string served = AsciiLower(DnsNameFromNamingContext(values["defaultNamingContext"]));
  // The first successful root read settles the default for later calls.
  if (known.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_domain_ = served;
    known = served;
  }
  if (served.empty() || served != known) {
    SetLastError(served.empty() ? "the server names no default naming context"
                                : "no domain controller known for " + values["defaultNamingContext"]);
    return nullptr;
  }
  // The default was learnt only just now and differs from the wanted domain, so this connection is
  // dropped and the wanted domain is looked up in DNS.
  if (wanted != known) return OpenLocated(wanted);
  return MakeSession(std::move(connection), values);
}

std::unique_ptr<DirectorySession> LdapProvider::OpenLocated(const std::string& domain) {
  CallDeadline deadline(Deadline());
  // Finds the domain's controllers in DNS, and an empty result means none were found.
  const std::vector<std::string> located = LookUpDcUris(domain, locator_);
  if (located.empty()) {
    SetLastError("no domain controller of " + domain + " found in DNS (_ldap._tcp.dc._msdcs." + domain + ")");
    return nullptr;
  }
  // Keeps the configured bind and TLS choices while pointing at the located controllers.
  const LdapSettings settings = settings_.ForLocatedDomain(domain, located);
  std::map<std::string, std::string> values;
  std::unique_ptr<LdapConnection> connection = Connect(settings, values);
  if (!connection) {
    SetLastError(domain + ": " + LastError());
    return nullptr;
  }
  const std::string served = AsciiLower(DnsNameFromNamingContext(values["defaultNamingContext"]));
  // A controller serving another domain is refused, so a DNS answer cannot swap the domain.
  if (served != domain) {
    SetLastError("the controller found for " + domain + " serves " +
                 (served.empty() ? std::string("no domain") : values["defaultNamingContext"]));
    return nullptr;
  }
  return MakeSession(std::move(connection), values);
}

}  // namespace fnk::directory
