#pragma once
// The directory over libldap: one connection per search object, bound with
// SASL GSSAPI (the caller's Kerberos credentials) or, from configured
// credentials, with a simple bind over verified TLS only. The default
// domain is served by the configured controllers; any other domain by its
// controllers from DNS SRV (_ldap._tcp.dc._msdcs.<name>), tried in priority
// and weight order, bound by the same rules. Referrals are not chased;
// column types come from the schema. Every open and search ends by the
// deadline setting (FNKTOOLS_DEADLINE_MS) or the call's, if earlier.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/dc_locator.hpp"
#include "fnk/directory/directory_provider.hpp"
#include "fnk/directory/ldap_settings.hpp"
#include "fnk/directory/schema_types.hpp"

namespace fnk::directory {

class LdapConnection;

class LdapProvider : public DirectoryProvider {
 public:
  // Makes libldap's first calls on this thread (the one that loads the
  // library), so that no two workers make them at once.
  LdapProvider(LdapSettings settings, DcLocatorSettings locator);

  bool ReadDefaultNamingContext(std::string& naming_context) override;
  std::unique_ptr<DirectorySession> Open(const std::string& dotted_domain) override;
  // One connection: its root read names the domain of the session.
  std::unique_ptr<DirectorySession> OpenDefaultDomain() override;
  int DeadlineMs() const override { return settings_.deadline_ms; }

  // The text of the last failure to open (no secret in it). Threads may
  // open search objects of one provider at once.
  std::string LastError() const override;

 private:
  std::string DefaultDomain();
  // A bound connection and its root object's two naming contexts; null
  // (and the last error set) on failure.
  std::unique_ptr<LdapConnection> Connect(const LdapSettings& settings, std::map<std::string, std::string>& root);
  // A search object of a domain other than the default one, on the first
  // of its controllers that binds.
  std::unique_ptr<DirectorySession> OpenLocated(const std::string& domain);
  std::unique_ptr<DirectorySession> MakeSession(std::unique_ptr<LdapConnection> connection,
                                                std::map<std::string, std::string>& root);
  // The end of an open: the deadline setting, cut to the call's.
  Clock::time_point Deadline() const;
  void SetLastError(const std::string& error);

  LdapSettings settings_;
  DcLocatorSettings locator_;
  mutable std::mutex mutex_;    // guards the three below
  std::string default_domain_;  // learned from the server
  std::string last_error_;
  // Column types by schema naming context: domains of one forest share them.
  std::map<std::string, std::shared_ptr<SchemaTypes>> schemas_;
};

}  // namespace fnk::directory
