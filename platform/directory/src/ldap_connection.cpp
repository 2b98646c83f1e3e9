/*
 * Opens a libldap handle to the configured URIs and prepares it for a single bind. It sets
 * protocol version 3, turns referrals off, sets the network and operation timeouts, and builds a
 * TLS context of its own that demands a verified certificate. An optional StartTLS runs next. The
 * bind is either simple, with a password from a private file over TLS, or SASL GSSAPI. ReadRoot
 * reads root-object attributes into a map, and the destructor unbinds.
 */
#include "ldap_connection.hpp"

#include <fcntl.h>
#include <sasl/sasl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fnk::directory {
namespace {

std::string LdapError(LDAP* ld, int rc, const char* step) {
  std::string text = std::string(step) + ": " + ldap_err2string(rc);
  char* diagnostic = nullptr;
  // The server's diagnostic is appended only when it is non-empty.
  if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS && diagnostic) {
    if (*diagnostic) text += std::string(" (") + diagnostic + ")";
    ldap_memfree(diagnostic);
  }
  return text;
}

// GSSAPI asks nothing that the credentials cache does not answer.
int SaslDefaults(LDAP*, unsigned, void*, void* in) {
  // Each SASL prompt is answered with its default, or with an empty string when it has none.
  for (auto* interact = static_cast<sasl_interact_t*>(in); interact->id != SASL_CB_LIST_END; ++interact) {
    interact->result = interact->defresult ? interact->defresult : "";
    interact->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(interact->result)));
  }
  return LDAP_SUCCESS;
}

// The password of a simple bind: a regular file owned by us that nobody
// else may read. Its content never leaves this function but for the bind.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  // O_NOFOLLOW makes a symbolic link at path fail to open.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "password file cannot be opened: " + std::string(std::strerror(errno));
    return false;
  }
  struct stat st {};
  // A mode of 0600 or 0400 passes, while 0640 fails because the group bits are set.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    error = "password file must be a regular file of ours that only its owner can read";
    return false;
  }
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) {
    error = "password file is empty";
    return false;
  }
  password.assign(buffer, static_cast<std::size_t>(n));
  // The stack copy is wiped once the password is held.
  std::memset(buffer, 0, sizeof buffer);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  return true;
}

bool SimpleBind(LDAP* ld, const LdapSettings& settings, bool tls, std::string& error) {
  if (!tls) {
    error = "a simple bind needs TLS (ldaps:// or FNKTOOLS_LDAP_STARTTLS=1)";
    return false;
  }
  std::string password;
  if (!ReadPasswordFile(settings.password_file, password, error)) return false;
  berval cred{static_cast<ber_len_t>(password.size()), password.data()};
  int rc = ldap_sasl_bind_s(ld, settings.bind_dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  // The password is wiped as soon as the bind returns, whether it succeeded or not.
  std::memset(password.data(), 0, password.size());
  if (rc != LDAP_SUCCESS) {
    error = LdapError(ld, rc, "simple bind");
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<LdapConnection> LdapConnection::Open(const LdapSettings& settings, std::string& error) {
  if (settings.uri.empty()) {
    error = "no directory server configured (FNKTOOLS_LDAP_URI)";
    return nullptr;
  }
  LDAP* ld = nullptr;
  int rc = ldap_initialize(&ld, settings.uri.c_str());
  if (rc != LDAP_SUCCESS) {
    error = LdapError(nullptr, rc, "initialize");
    return nullptr;
  }
  // From here the connection owns ld, so every early return below unbinds it.
  std::unique_ptr<LdapConnection> connection(new LdapConnection(ld, settings.timeout_ms));
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // For example, 2500 ms gives {2, 500000}.
  timeval timeout{settings.timeout_ms / 1000, (settings.timeout_ms % 1000) * 1000};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout);
  // A TLS context of this connection's own: the configured trust anchors
  // (ldap.conf, LDAPTLS_CACERT), and the certificate is always verified.
  for (int option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR}) {
    char* value = nullptr;
    if (ldap_get_option(nullptr, option, &value) == LDAP_OPT_SUCCESS && value) {
      ldap_set_option(ld, option, value);
      ldap_memfree(value);
    }
  }
  int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  int new_context = 0;
  // Set after the other TLS options so that the new context is built with them.
  ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &new_context);

  // Only the start of the whole URI string is checked, so the first URI decides.
  bool tls = settings.uri.compare(0, 8, "ldaps://") == 0;
  if (settings.start_tls && !tls) {
    rc = ldap_start_tls_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
      error = LdapError(ld, rc, "StartTLS");
      return nullptr;
    }
    tls = true;
  }
  if (settings.auth == LdapSettings::Auth::Simple) {
    if (!SimpleBind(ld, settings, tls, error)) return nullptr;
  } else {
    // The server name is used as written, without canonicalizing it, when GSSAPI builds the
    // service name.
    ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
    rc = ldap_sasl_interactive_bind_s(ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET, SaslDefaults,
                                      nullptr);
    if (rc != LDAP_SUCCESS) {
      error = LdapError(ld, rc, "GSSAPI bind");
      return nullptr;
    }
  }
  return connection;
}

LdapConnection::~LdapConnection() { ldap_unbind_ext_s(ld_, nullptr, nullptr); }

bool LdapConnection::ReadRoot(const std::vector<std::string>& names, std::map<std::string, std::string>& values,
                              std::string& error) {
  std::vector<char*> attributes;
  for (const std::string& name : names) attributes.push_back(const_cast<char*>(name.c_str()));
  attributes.push_back(nullptr);
  timeval timeout{timeout_ms_ / 1000, (timeout_ms_ % 1000) * 1000};
  LDAPMessage* result = nullptr;
  // The root object: an empty base with base scope.
  int rc = ldap_search_ext_s(ld_, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes.data(), 0, nullptr,
                             nullptr, &timeout, 0, &result);
  if (rc != LDAP_SUCCESS) {
    if (result) ldap_msgfree(result);
    error = LdapError(ld_, rc, "root object");
    return false;
  }
  LDAPMessage* entry = ldap_first_entry(ld_, result);
  for (const std::string& name : names) {
    berval** found = entry ? ldap_get_values_len(ld_, entry, name.c_str()) : nullptr;
    // Only the first value is kept, and an absent attribute is stored as an empty string.
    values[name] = found && found[0] ? std::string(found[0]->bv_val, found[0]->bv_len) : std::string();
    if (found) ldap_value_free_len(found);
  }
  ldap_msgfree(result);
  return true;
}

}  // namespace fnk::directory
