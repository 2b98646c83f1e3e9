#pragma once
// The directory over libldap: one connection per search object, bound with
// SASL GSSAPI (the caller's Kerberos credentials) or, from configured
// credentials, with a simple bind over verified TLS only. Referrals are not
// chased; column types come from the schema.
#include <memory>
#include <mutex>
#include <string>

#include "fnk/directory/directory_provider.hpp"
#include "fnk/directory/ldap_settings.hpp"
#include "fnk/directory/schema_types.hpp"

namespace fnk::directory {

class LdapProvider : public DirectoryProvider {
 public:
  explicit LdapProvider(LdapSettings settings);

  bool ReadDefaultNamingContext(std::string& naming_context) override;
  std::unique_ptr<DirectorySession> Open(const std::string& dotted_domain) override;

  // The text of the last failure to open (no secret in it). Threads may
  // open search objects of one provider at once.
  std::string LastError() const;

 private:
  std::string DefaultDomain();
  void SetLastError(const std::string& error);

  LdapSettings settings_;
  std::shared_ptr<SchemaTypes> schema_;
  mutable std::mutex mutex_;    // guards the two below
  std::string default_domain_;  // learned from the server
  std::string last_error_;
};

}  // namespace fnk::directory
