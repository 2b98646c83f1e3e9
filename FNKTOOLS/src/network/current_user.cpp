/*
 * Works out who is running. CurrentUser first asks the directory for the credentials' own object
 * through a DefaultDomain session, taking its SID, account name and the domain's short name. When
 * any step fails, it falls back to the local effective user, with a SID built from the uid and the
 * host's first label as the domain. IdentityRequest picks the search by bind mode: a base read of
 * the bind DN for simple binds, otherwise a subtree search for the principal that
 * DefaultCachePrincipal answers.
 */
#include "network/current_user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "fnk/directory/filter_escape.hpp"
#include "network/default_domain.hpp"
#include "network/domain_membership.hpp"
#include "network/kerberos_principal.hpp"
#include "text/sid_text.hpp"

namespace fnk::tools {
namespace {

std::string FirstValue(const directory::Entry& row, const char* name) {
  const directory::Column* column = row.Find(name);
  return column && !column->values.empty() ? column->values.front() : "";
}

// The search that finds the credentials' own object.
bool IdentityRequest(const directory::LdapSettings& settings, directory::SearchRequest& request) {
  request.attributes = {"objectSid", "sAMAccountName"};
  if (settings.auth == directory::LdapSettings::Auth::Simple) {
    // A simple bind with no DN names no object, so the directory path is skipped.
    if (settings.bind_dn.empty()) return false;
    request.base = settings.bind_dn;
    request.scope = directory::Scope::Base;
    request.filter = "(objectSid=*)";
    return true;
  }
  std::string principal = DefaultCachePrincipal();
  std::size_t at = principal.rfind('@');
  if (at == std::string::npos || at == 0) return false;
  std::string name = principal.substr(0, at);
  if (name.find('/') != std::string::npos) return false;  // a service, not a user
  request.scope = directory::Scope::Subtree;
  request.filter = "(&(objectSid=*)(|(sAMAccountName=" + directory::EscapeFilterValue(name) +
                   ")(userPrincipalName=" + directory::EscapeFilterValue(principal) + ")))";
  return true;
}

// The first label of a dotted name, upper-case, at most 15 characters.
std::string UpperFirstLabel(const std::string& dotted) {
  std::string name = dotted.substr(0, dotted.find('.'));
  // Only ASCII letters are upper-cased. For example, 'web-server-primary.corp' becomes
  // 'WEB-SERVER-PRIM'.
  if (name.size() > 15) name.resize(15);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

std::string ComputerName() {
  char host[256] = {};
  // Passing the size minus 1 keeps the zeroed last byte as a terminator even when the name is
  // truncated.
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return UpperFirstLabel(host);
}

UserIdentity LocalUser() {
  UserIdentity user;
  uid_t uid = geteuid();
  // The SID is built from the effective uid; for example, uid 1000 gives S-1-22-1-1000.
  user.sid = "S-1-22-1-" + std::to_string(uid);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // Without a passwd entry, the numeric uid serves as the account name.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    user.account = found->pw_name;
  } else {
    user.account = std::to_string(uid);
  }
  user.domain = ComputerName();
  return user;
}

bool DirectoryUser(directory::DirectoryProvider& directory, const directory::LdapSettings& settings,
                   UserIdentity& user) {
  directory::SearchRequest request;
  if (!IdentityRequest(settings, request)) return false;
  // One connection serves the user's search and the domain's short name.
  DefaultDomain domain(directory);
  directory::DirectorySession* session = domain.Session();
  if (!session) return false;
  directory::Entry row;
  {
    // The cursor's scope ends here, before ShortName and NamingContext use the session.
    auto cursor = session->Search(request);
    if (!cursor || !cursor->Next(row)) return false;
  }
  std::string sid = SidToText(FirstValue(row, "objectSid"));
  std::string account = FirstValue(row, "sAMAccountName");
  // A row missing either value counts as failure, so CurrentUser falls back to the local user.
  if (sid.empty() || account.empty()) return false;
  user.sid = sid;
  user.account = account;
  user.domain = domain.ShortName();
  // With no short name, the first label of the dotted name derived from the naming context stands
  // in, upper-cased and cut to 15 characters.
  if (user.domain.empty()) user.domain = UpperFirstLabel(DottedFromNamingContext(session->NamingContext()));
  return true;
}

UserIdentity CurrentUser(directory::DirectoryProvider& directory, const directory::LdapSettings& settings) {
  UserIdentity user;
  if (DirectoryUser(directory, settings, user)) return user;
  return LocalUser();
}

}  // namespace fnk::tools
