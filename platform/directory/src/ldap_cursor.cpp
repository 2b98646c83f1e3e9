/*
 * Streams the entries of one libldap search to the caller one row at a time. Next sends the first
 * page's request on its first call, then waits for one message at a time. Entries become rows
 * through ReadRow. The result message that ends a page goes to EndPage, which either finishes the
 * search or sends the next page's request with the server's cookie. Any failure sets failed_ and
 * an error text of the form "step: libldap message", and from then on Next returns false. The
 * destructor frees the last message and the cookie, and abandons a search still in progress.
 */
#include "ldap_cursor.hpp"

#include <vector>

namespace fnk::directory {

LdapCursor::LdapCursor(std::shared_ptr<LdapConnection> connection, SearchRequest request,
                       std::shared_ptr<SchemaTypes> schema)
    : connection_(std::move(connection)), request_(std::move(request)), schema_(std::move(schema)) {}

LdapCursor::~LdapCursor() {
  if (message_) ldap_msgfree(message_);
  if (cookie_) ber_bvfree(cookie_);
  // A search that was started and has neither finished nor failed still has its request
  // outstanding on the shared connection, so the server is told to stop sending results for
  // message_id_.
  if (started_ && !done_ && !failed_) ldap_abandon_ext(connection_->Handle(), message_id_, nullptr, nullptr);
}

// Always returns false, so callers can write return Fail(...); the step names the call that
// failed, e.g. "page control: <libldap text>".
bool LdapCursor::Fail(int rc, const char* step) {
  failed_ = true;
  error_ = std::string(step) + ": " + ldap_err2string(rc);
  return false;
}

bool LdapCursor::StartPage() {
  LDAP* ld = connection_->Handle();
  LDAPControl* page_control = nullptr;
  LDAPControl* controls[2] = {nullptr, nullptr};
  if (request_.page_size > 0) {
    // cookie_ is null for the first page and holds the cookie from the previous page's response
    // after that.
    int rc = ldap_create_page_control(ld, request_.page_size, cookie_, 0, &page_control);
    if (rc != LDAP_SUCCESS) return Fail(rc, "page control");
    controls[0] = page_control;
  }
  std::vector<char*> attributes;
  // libldap wants a null-terminated char* array; the pointers point into the strings of
  // request_.attributes, which the cursor keeps.
  for (const std::string& name : request_.attributes) attributes.push_back(const_cast<char*>(name.c_str()));
  attributes.push_back(nullptr);
  int ms = connection_->TimeoutMs();
  // The millisecond timeout is split into seconds and microseconds: 2500 ms becomes {2, 500000}.
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  int scope = request_.scope == Scope::Base ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE;
  int rc = ldap_search_ext(ld, request_.base.c_str(), scope, request_.filter.c_str(), attributes.data(), 0,
                           controls, nullptr, &timeout, 0, &message_id_);
  // The control is freed as soon as the request has been sent, whether or not it was accepted.
  if (page_control) ldap_control_free(page_control);
  if (rc != LDAP_SUCCESS) return Fail(rc, "search");
  return true;
}

bool LdapCursor::EndPage() {
  LDAP* ld = connection_->Handle();
  int code = LDAP_SUCCESS;
  LDAPControl** returned = nullptr;
  // rc says only whether the message could be parsed; code is the result code the server sent.
  int rc = ldap_parse_result(ld, message_, &code, nullptr, nullptr, nullptr, &returned, 0);
  if (rc != LDAP_SUCCESS) return Fail(rc, "search result");
  if (code != LDAP_SUCCESS && code != LDAP_NO_SUCH_OBJECT) {  // a base that does not exist has no rows
    ldap_controls_free(returned);
    return Fail(code, "search");
  }
  // Done unless a non-empty cookie below asks for another page.
  done_ = true;
  LDAPControl* response = returned ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr) : nullptr;
  if (response && request_.page_size > 0) {
    ber_int_t estimate = 0;
    berval cookie{0, nullptr};
    if (ldap_parse_pageresponse_control(ld, response, &estimate, &cookie) == LDAP_SUCCESS) {
      if (cookie_) ber_bvfree(cookie_);
      cookie_ = nullptr;
      // An empty cookie marks the last page, so the cursor stays done.
      if (cookie.bv_len > 0) {
        cookie_ = ber_bvdup(&cookie);
        done_ = false;
      }
      ber_memfree(cookie.bv_val);
    }
  }
  ldap_controls_free(returned);
  // When there is another page, its request is sent at once so that Next keeps reading; if sending
  // fails, the cursor fails.
  return done_ || StartPage();
}

void LdapCursor::ReadRow(Entry& row) {
  LDAP* ld = connection_->Handle();
  row.columns.clear();
  char* dn = ldap_get_dn(ld, message_);
  // A null DN becomes an empty string.
  row.dn = dn ? dn : "";
  if (dn) ldap_memfree(dn);
  for (const std::string& name : request_.attributes) {
    berval** values = ldap_get_values_len(ld, message_, name.c_str());
    // An attribute the entry lacks is left out of the row; it gets no empty column.
    if (!values) continue;
    Column column;
    column.name = name;
    column.type = schema_->Find(name);
    // Values are copied by length, so binary values that contain zero bytes are kept whole.
    for (berval** v = values; *v; ++v) column.values.emplace_back((*v)->bv_val, (*v)->bv_len);
    ldap_value_free_len(values);
    row.columns.push_back(std::move(column));
  }
}

bool LdapCursor::Next(Entry& row) {
  if (!started_) {
    started_ = true;
    if (!StartPage()) return false;
  }
  LDAP* ld = connection_->Handle();
  while (!failed_ && !done_) {
    if (message_) {
      ldap_msgfree(message_);
      message_ = nullptr;
    }
    int ms = connection_->TimeoutMs();
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    // Each wait gets the full timeout, so the limit applies between messages, not to the whole
    // search.
    int type = ldap_result(ld, message_id_, LDAP_MSG_ONE, &timeout, &message_);
    // 0 means that no message came within the timeout.
    if (type == 0) return Fail(LDAP_TIMEOUT, "search");
    if (type < 0) {
      int rc = LDAP_OTHER;
      // On -1, libldap's stored result code names the error, and LDAP_OTHER is used if that code
      // cannot be read.
      ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &rc);
      return Fail(rc, "search");
    }
    // row is overwritten only when the message is an entry.
    if (type == LDAP_RES_SEARCH_ENTRY) {
      ReadRow(row);
      return true;
    }
    if (type == LDAP_RES_SEARCH_RESULT && !EndPage()) return false;
    // references and intermediate messages are passed over
  }
  // Reached once the search is done or has failed; Failed() tells which.
  return false;
}

}  // namespace fnk::directory
