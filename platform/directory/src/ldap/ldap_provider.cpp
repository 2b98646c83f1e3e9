#include "fnk/directory/ldap_provider.hpp"

#include "fnk/platform/ascii.hpp"

#include <map>

#include "fnk/directory/domain_tree.hpp"

#include "ldap_connection.hpp"
#include "ldap_session.hpp"

namespace fnk::directory {
namespace {

using platform::AsciiLower;

}  // namespace

LdapProvider::LdapProvider(LdapSettings settings)
    : settings_(std::move(settings)), schema_(std::make_shared<SchemaTypes>()) {
  LdapConnection::InitializeLibrary(settings_);
  last_error_ = settings_.auth == LdapSettings::Auth::Simple ? settings_.Refusal() : std::string();
}

Clock::time_point LdapProvider::Deadline() const {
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
  naming_context = values["defaultNamingContext"];
  return true;
}

std::string LdapProvider::DefaultDomain() {
  if (!settings_.domain.empty()) return AsciiLower(settings_.domain);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!default_domain_.empty()) return default_domain_;
  }
  std::string naming_context;
  if (!ReadDefaultNamingContext(naming_context)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  default_domain_ = AsciiLower(DnsNameFromNamingContext(naming_context));
  return default_domain_;
}

std::unique_ptr<LdapConnection> LdapProvider::Connect(std::map<std::string, std::string>& root) {
  std::string error;
  const Clock::time_point deadline = Deadline();
  std::unique_ptr<LdapConnection> connection = LdapConnection::Open(settings_, deadline, error);
  if (!connection ||
      !connection->ReadRoot({"defaultNamingContext", "schemaNamingContext"}, root, deadline, error)) {
    SetLastError(error);
    return nullptr;
  }
  return connection;
}

std::unique_ptr<DirectorySession> LdapProvider::OpenDefaultDomain() {
  std::map<std::string, std::string> values;
  std::unique_ptr<LdapConnection> connection = Connect(values);
  if (!connection) return nullptr;
  const std::string naming_context = values["defaultNamingContext"];
  if (naming_context.empty()) {
    SetLastError("the server names no default naming context");
    return nullptr;
  }
  const std::string domain = AsciiLower(DnsNameFromNamingContext(naming_context));
  if (domain.empty() || (!settings_.domain.empty() && domain != AsciiLower(settings_.domain))) {
    // The server serves another domain than the configured one.
    SetLastError("no domain controller known for " + naming_context);
    return nullptr;
  }
  if (settings_.domain.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_domain_ = domain;
  }
  return std::make_unique<LdapSession>(std::move(connection), naming_context, values["schemaNamingContext"],
                                       schema_);
}

std::unique_ptr<DirectorySession> LdapProvider::Open(const std::string& dotted_domain) {
  std::string wanted = AsciiLower(dotted_domain);
  // The default domain not yet known is learnt from this connection's own
  // root read, so that the first open binds once.
  std::string known = settings_.domain.empty() ? std::string() : AsciiLower(settings_.domain);
  if (known.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    known = default_domain_;
  }
  if (wanted.empty()) known = DefaultDomain();
  if (wanted.empty() || (!known.empty() && wanted != known)) {
    if (!known.empty()) SetLastError("no domain controller known for " + dotted_domain);
    return nullptr;
  }
  std::map<std::string, std::string> values;
  std::unique_ptr<LdapConnection> connection = Connect(values);
  if (!connection) return nullptr;
  if (known.empty()) {
    known = AsciiLower(DnsNameFromNamingContext(values["defaultNamingContext"]));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      default_domain_ = known;
    }
    if (known.empty()) return nullptr;
    if (wanted != known) {
      SetLastError("no domain controller known for " + dotted_domain);
      return nullptr;
    }
  }
  if (values["defaultNamingContext"].empty()) {
    SetLastError("the server names no default naming context");
    return nullptr;
  }
  return std::make_unique<LdapSession>(std::move(connection), values["defaultNamingContext"],
                                       values["schemaNamingContext"], schema_);
}

}  // namespace fnk::directory
