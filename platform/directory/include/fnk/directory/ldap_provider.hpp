#pragma once
// The directory over libldap: one connection per search object, bound with
// SASL GSSAPI (the caller's Kerberos credentials) or, from configured
// credentials, with a simple bind over verified TLS only. Referrals are not
// chased; column types come from the schema.
#include <memory>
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

  // The text of the last failure to open (no secret in it).
  const std::string& LastError() const { return last_error_; }

 private:
  std::string DefaultDomain();

  LdapSettings settings_;
  std::shared_ptr<SchemaTypes> schema_;
  std::string default_domain_;
  std::string last_error_;
};

}  // namespace fnk::directory
