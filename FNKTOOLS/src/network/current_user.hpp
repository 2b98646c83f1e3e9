#pragma once
// The current user: the account of the directory calls' credentials when
// the directory knows it, else the local account.
#include <string>

#include "fnk/directory/directory_provider.hpp"
#include "fnk/directory/ldap_settings.hpp"

namespace fnk::tools {

struct UserIdentity {
  std::string sid;      // "S-1-5-21-..." or "S-1-22-1-<uid>"
  std::string account;  // UTF-8
  std::string domain;   // UTF-8: the domain's short name or the computer name
};

// The computer name: the host name's first label, upper-case, at most 15 characters.
std::string ComputerName();

// The local account of the effective user: S-1-22-1-<euid>, its passwd
// name (the number when it has none) and the computer name.
UserIdentity LocalUser();

// The directory's object of the credentials that the directory calls use:
// the bind name of a simple bind, else the principal of the default
// Kerberos credentials cache. False when there are none or the directory
// does not answer.
bool DirectoryUser(directory::DirectoryProvider& directory, const directory::LdapSettings& settings,
                   UserIdentity& user);

// DirectoryUser, else LocalUser.
UserIdentity CurrentUser(directory::DirectoryProvider& directory, const directory::LdapSettings& settings);

}  // namespace fnk::tools
