#include "ldap_connection.hpp"

#include <fcntl.h>
#include <openldap.h>
#include <sasl/sasl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fnk/platform/ascii.hpp"
#include "socket_watchdog.hpp"
#include "tcp_connect.hpp"

namespace fnk::directory {
namespace {

// The step name, the library's text for the code and, when the server gave one, its diagnostic
// message. With a null handle only the code's text is used.
std::string LdapError(LDAP* ld, int rc, const char* step) {
  std::string text = std::string(step) + ": " + ldap_err2string(rc);
  char* diagnostic = nullptr;
  if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS && diagnostic) {
    if (*diagnostic) text += std::string(" (") + diagnostic + ")";
    ldap_memfree(diagnostic);
  }
  return text;
}

// GSSAPI asks nothing that the credentials cache does not answer.
int SaslDefaults(LDAP*, unsigned, void*, void* in) {
  // Each SASL prompt gets its default or an empty string, so the bind never waits for input.
  for (auto* interact = static_cast<sasl_interact_t*>(in); interact->id != SASL_CB_LIST_END; ++interact) {
    interact->result = interact->defresult ? interact->defresult : "";
    interact->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(interact->result)));
  }
  return LDAP_SUCCESS;
}

// The password of a simple bind: a regular file owned by us that nobody
// else may read, opened without waiting (a FIFO is refused, never read).
// Its content never leaves this function but for the bind.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  // O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps the open from waiting on a FIFO, and
  // O_CLOEXEC keeps the descriptor from child processes.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "password file cannot be opened: " + std::string(std::strerror(errno));
    return false;
  }
  struct stat st {};
  // Checked on the open descriptor rather than the path, so the file checked is the file read. Any
  // group or other permission bit (077) is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    error = "password file must be a regular file of ours that only its owner can read";
    return false;
  }
  char buffer[512];
  // One read of at most 512 bytes.
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n > 0) password.assign(buffer, static_cast<std::size_t>(n));
  // Wiped so that the password does not stay on the stack.
  std::memset(buffer, 0, sizeof buffer);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  if (password.empty()) {
    error = "password file holds no password";
    return false;
  }
  return true;
}

void SetWaitTime(LDAP* ld, const LdapConnection& connection, Clock::time_point deadline) {
  timeval wait = connection.WaitTime(deadline);
  // LDAP_OPT_TIMEOUT bounds the synchronous operations that follow on this handle.
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &wait);
}

// The binds answer the LDAP result code; a failure that is ours, not the
// server's, is LDAP_LOCAL_ERROR.
int SimpleBind(const LdapConnection& connection, bool tls, Clock::time_point deadline, std::string& error) {
  // Refused before the file is read, so the password is never read for a connection without TLS.
  if (!tls) {
    error = "a simple bind needs TLS (ldaps:// or FNKTOOLS_LDAP_STARTTLS=1)";
    return LDAP_LOCAL_ERROR;
  }
  const LdapSettings& settings = connection.Settings();
  std::string password;
  if (!ReadPasswordFile(settings.password_file, password, error)) return LDAP_LOCAL_ERROR;
  LDAP* ld = connection.Handle();
  SetWaitTime(ld, connection, deadline);
  // Points into the string's own buffer, which is wiped right after the bind.
  berval cred{static_cast<ber_len_t>(password.size()), password.data()};
  int rc = ldap_sasl_bind_s(ld, settings.bind_dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  std::memset(password.data(), 0, password.size());
  if (rc != LDAP_SUCCESS) error = LdapError(ld, rc, "simple bind");
  return rc;
}

int GssapiBind(const LdapConnection& connection, Clock::time_point deadline, std::string& error) {
  LDAP* ld = connection.Handle();
  SetWaitTime(ld, connection, deadline);
  // The server's host name is used as given, not canonicalized through DNS, when the Kerberos
  // service name is formed.
  ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  int rc = ldap_sasl_interactive_bind_s(ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET, SaslDefaults,
                                        nullptr);
  if (rc != LDAP_SUCCESS) error = LdapError(ld, rc, "GSSAPI bind");
  return rc;
}

void SetOptions(LDAP* ld, const LdapSettings& settings, bool tls_wanted) {
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Version 3, and referrals are returned, not followed.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // A TLS context of this connection's own: the configured trust anchors
  // (ldap.conf, LDAPTLS_CACERT), and the certificate is always verified.
  // Built only for a connection that starts TLS: loading the trust anchors
  // is most of the cost of opening a plain connection.
  if (tls_wanted) {
    // The global trust anchor file and directory are copied onto this handle, since its own TLS
    // context is built from the handle's options.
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
    // Builds the client context (0) from the options set above, so it must come after them.
    ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &new_context);
  }
  // A larger incoming message ends the connection instead of growing memory.
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb) {
    // Example: the default 16 << 20 caps a message at 16 MiB.
    ber_len_t max = settings.max_message_bytes;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max);
  }
}

struct Endpoint {
  std::string scheme;  // "ldap" or "ldaps"
  std::string host;
  int port = 0;
};

bool ParseUri(const std::string& uri, Endpoint& out, std::string& error) {
  LDAPURLDesc* url = nullptr;
  if (ldap_url_parse(uri.c_str(), &url) != LDAP_URL_SUCCESS || !url) {
    error = "not an LDAP URI: " + uri;
    return false;
  }
  out.scheme = platform::AsciiLower(url->lud_scheme ? url->lud_scheme : "");
  out.host = url->lud_host && *url->lud_host ? url->lud_host : "localhost";
  out.port = url->lud_port > 0 ? url->lud_port : out.scheme == "ldaps" ? 636 : 389;
  ldap_free_urldesc(url);
  if (out.scheme != "ldap" && out.scheme != "ldaps") {
    error = "unsupported URI scheme: " + uri;
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<LdapConnection> LdapConnection::Open(const LdapSettings& settings, Clock::time_point deadline,
                                                     std::string& error) {
  const std::vector<std::string> uris = settings.Uris();
  if (uris.empty()) {
    error = "no directory server configured (FNKTOOLS_LDAP_URI)";
    return nullptr;
  }
  if (settings.auth == LdapSettings::Auth::Simple && !settings.Refusal().empty()) {
    error = settings.Refusal();
    return nullptr;
  }
  for (const std::string& uri : uris) {
    // Checked before each URI, so a list that uses up the deadline ends with this error rather
    // than the last server's.
    if (MillisecondsLeft(deadline) == 0) {
      error = "the directory call ran out of time";
      return nullptr;
    }
    Endpoint endpoint;
    // An unusable URI leaves its error, and the next one is tried. If it was the last, that error
    // is the one returned.
    if (!ParseUri(uri, endpoint, error)) continue;
    // One step's limit is the per-answer time-out from now, cut to the deadline. Example: a 15000
    // ms time-out with 5000 ms left gives 5 s.
    const Clock::time_point step = std::min(deadline, Clock::now() + std::chrono::milliseconds(settings.timeout_ms));
    int fd = ConnectTcp(endpoint.host, endpoint.port, step, error);
    if (fd < 0) continue;
    // A host with a colon is an IPv6 literal and is bracketed. This URI names the server in error
    // texts.
    const bool literal_v6 = endpoint.host.find(':') != std::string::npos;
    const std::string one = endpoint.scheme + "://" + (literal_v6 ? "[" + endpoint.host + "]" : endpoint.host) +
                            ":" + std::to_string(endpoint.port);
    LDAP* ld = nullptr;
    // Taken before the handle exists, so the connection forgets fd on the same CallCancel that was
    // current when it was opened.
    std::shared_ptr<CallCancel> cancel = CallCancel::Current();
    int rc = ldap_init_fd(fd, LDAP_PROTO_TCP, one.c_str(), &ld);
    if (rc != LDAP_SUCCESS || !ld) {
      // libldap did not take the socket, so it is forgotten and closed here.
      if (cancel) cancel->Forget(fd);
      close(fd);
      error = LdapError(nullptr, rc, "initialize");
      continue;
    }
    // From here the connection owns the handle; every later continue or return destroys it, which
    // unbinds.
    std::unique_ptr<LdapConnection> connection(new LdapConnection(ld, settings, fd, std::move(cancel)));
    SetOptions(ld, settings, endpoint.scheme == "ldaps" || settings.start_tls);
    // libldap waits for TLS and binds on a blocking socket; the watchdog
    // ends such a wait at its time.
    SocketWatchdog watchdog(fd, step);
    if (endpoint.scheme == "ldaps") {
      rc = ldap_install_tls(ld);
      if (rc != LDAP_SUCCESS) {
        // A fired watchdog means the server did not answer in time; any other failure keeps
        // libldap's text.
        error = watchdog.Fired() ? "TLS with " + one + ": no answer in time" : LdapError(ld, rc, "TLS");
        continue;
      }
    } else if (settings.start_tls) {
      SetWaitTime(ld, *connection, step);
      rc = ldap_start_tls_s(ld, nullptr, nullptr);
      if (rc != LDAP_SUCCESS) {
        error = watchdog.Fired() ? "StartTLS with " + one + ": no answer in time" : LdapError(ld, rc, "StartTLS");
        continue;
      }
    }
    // Whether TLS is in place is read from the connection itself.
    const bool tls = ldap_tls_inplace(ld) != 0;
    // From here the bind is bounded by the whole call's deadline, not by the step's time.
    watchdog.Rearm(deadline);
    rc = settings.auth == LdapSettings::Auth::Simple ? SimpleBind(*connection, tls, deadline, error)
                                                     : GssapiBind(*connection, deadline, error);
    // The call's deadline is past, so no other server is tried.
    if (watchdog.Fired()) {
      error = "bind with " + one + ": no answer before the call's deadline";
      return nullptr;
    }
    if (rc == LDAP_SUCCESS) return connection;
    // A refused bind is not tried on the next server; one that got no answer is.
    if (rc != LDAP_TIMEOUT && rc != LDAP_SERVER_DOWN) return nullptr;
    // The server's URI prefixes the error, so the final error names it when the list runs out.
    error = one + ": " + error;
  }
  return nullptr;
}

// The first get_option makes libldap set up its global state here. A list that uses TLS also
// builds one throwaway handle with a TLS context, which sets up the TLS layer.
void LdapConnection::InitializeLibrary(const LdapSettings& settings) {
  int version = 0;
  ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
  bool tls = settings.start_tls;
  for (const std::string& uri : settings.Uris()) tls = tls || platform::AsciiLower(uri.substr(0, 8)) == "ldaps://";
  if (!tls) return;
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, nullptr) != LDAP_SUCCESS || !ld) return;
  SetOptions(ld, settings, true);  // a TLS context of its own, never used
  ldap_unbind_ext_s(ld, nullptr, nullptr);
}

LdapConnection::~LdapConnection() {
  // Forgotten before the unbind closes the socket.
  if (cancel_) cancel_->Forget(fd_);
  ldap_unbind_ext_s(ld_, nullptr, nullptr);
}

timeval LdapConnection::WaitTime(Clock::time_point deadline) const {
  // The per-answer time-out, cut to the time left, and at least 1 ms. Example: 1500 ms left gives
  // {1, 500000}.
  const int ms = std::max(1, std::min(settings_.timeout_ms, MillisecondsLeft(deadline)));
  return timeval{ms / 1000, (ms % 1000) * 1000};
}

bool LdapConnection::ReadRoot(const std::vector<std::string>& names, std::map<std::string, std::string>& values,
                              Clock::time_point deadline, std::string& error) {
  std::vector<char*> attributes;
  // A null-terminated array pointing into names, which must outlive the search.
  for (const std::string& name : names) attributes.push_back(const_cast<char*>(name.c_str()));
  attributes.push_back(nullptr);
  SetWaitTime(ld_, *this, deadline);
  // Both the handle's option and the search's own time limit are set from the same wait.
  timeval timeout = WaitTime(deadline);
  LDAPMessage* result = nullptr;
  int rc = ldap_search_ext_s(ld_, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes.data(), 0, nullptr,
                             nullptr, &timeout, 0, &result);
  if (rc != LDAP_SUCCESS) {
    if (result) ldap_msgfree(result);
    error = LdapError(ld_, rc, "root object");
    return false;
  }
  // A missing entry or attribute gives an empty value, not a failure; every name asked for gets a
  // key.
  LDAPMessage* entry = ldap_first_entry(ld_, result);
  for (const std::string& name : names) {
    berval** found = entry ? ldap_get_values_len(ld_, entry, name.c_str()) : nullptr;
    values[name] = found && found[0] ? std::string(found[0]->bv_val, found[0]->bv_len) : std::string();
    if (found) ldap_value_free_len(found);
  }
  ldap_msgfree(result);
  return true;
}

}  // namespace fnk::directory
