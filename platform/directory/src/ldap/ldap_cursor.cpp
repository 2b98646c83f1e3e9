/*
 * Streams the rows of one LDAP search, page by page, using the paged-results control when
 * page_size is above zero. Next starts the search on its first call. It then waits for one message
 * at a time within the cursor's single deadline. Each entry becomes an Entry through ReadRow, and
 * at each search result EndPage either ends the search or asks for the next page with the server's
 * cookie. message_ holds the current message until the next wait, and outstanding_ marks a request
 * the server is still answering so that Abandon can cancel it. A failure sets failed_ and error_,
 * after which Next returns false.
 */
#include "ldap_cursor.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "fnk/platform/ascii.hpp"

namespace fnk::directory {
namespace {

// Folds the hash of text into seed. The seed takes part too, so the same texts in another order
// give another result.
std::size_t Combine(std::size_t seed, std::string_view text) {
  return seed ^ (std::hash<std::string_view>()(text) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

// ASCII case-insensitive, without copies: it runs for every attribute of every row.
bool SameName(std::string_view a, std::string_view b) {
  // Strings of unequal length never match, so only equal lengths are compared byte by byte through
  // AsciiLower.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (platform::AsciiLower(a[i]) != platform::AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The deadline is fixed here and covers the whole cursor, every page and every wait, not each
// message on its own.
LdapCursor::LdapCursor(std::shared_ptr<LdapConnection> connection, SearchRequest request,
                       std::shared_ptr<SchemaTypes> schema)
    : connection_(std::move(connection)),
      request_(std::move(request)),
      schema_(std::move(schema)),
      deadline_(CallDeadline::Clamp(Clock::now() +
                                    std::chrono::milliseconds(connection_->Settings().deadline_ms))) {}

LdapCursor::~LdapCursor() {
  // The held message and cookie are freed, then a search still running is abandoned so the server
  // stops sending.
  if (message_) ldap_msgfree(message_);
  if (cookie_) ber_bvfree(cookie_);
  Abandon();
}

void LdapCursor::Abandon() {
  // Clearing the flag means Fail followed by the destructor sends at most one abandon.
  if (outstanding_) ldap_abandon_ext(connection_->Handle(), message_id_, nullptr, nullptr);
  outstanding_ = false;
}

bool LdapCursor::Fail(int rc, const std::string& step) {
  failed_ = true;
  error_ = step + ": " + ldap_err2string(rc);
  if (rc == LDAP_SERVER_DOWN) error_ += " (the connection ended, or a message was over the size limit)";
  Abandon();
  return false;
}

// With page_size 0 the controls array holds only its null terminator, so the search is not paged.
// cookie_ is null for the first page and holds the previous page's cookie after that.
bool LdapCursor::StartPage() {
  LDAP* ld = connection_->Handle();
  LDAPControl* page_control = nullptr;
  LDAPControl* controls[2] = {nullptr, nullptr};
  if (request_.page_size > 0) {
    int rc = ldap_create_page_control(ld, request_.page_size, cookie_, 0, &page_control);
    if (rc != LDAP_SUCCESS) return Fail(rc, "page control");
    controls[0] = page_control;
  }
  std::vector<char*> attributes;
  // The pointers are borrowed from request_.attributes, which outlives the call, and the list ends
  // with the null that libldap expects.
  for (const std::string& name : request_.attributes) attributes.push_back(const_cast<char*>(name.c_str()));
  attributes.push_back(nullptr);
  // No server-side time limit: servers count it in whole seconds and may end a
  // search early; the waits for each message below hold the deadline.
  int scope = request_.scope == Scope::Base ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE;
  int rc = ldap_search_ext(ld, request_.base.c_str(), scope, request_.filter.c_str(), attributes.data(), 0,
                           controls, nullptr, nullptr, 0, &message_id_);
  // The control is freed whether or not the search was sent, since the request no longer needs it.
  if (page_control) ldap_control_free(page_control);
  if (rc != LDAP_SUCCESS) return Fail(rc, "search");
  // Rows and the DN hash are counted per page, so both restart at each new page.
  outstanding_ = true;
  rows_in_page_ = 0;
  page_hash_ = 0;
  return true;
}

bool LdapCursor::EndPage() {
  // The search result ends the operation on the server, so nothing is left to abandon even if
  // parsing fails below.
  outstanding_ = false;
  LDAP* ld = connection_->Handle();
  int code = LDAP_SUCCESS;
  LDAPControl** returned = nullptr;
  // The last argument is 0 because message_ is freed by Next or the destructor.
  int rc = ldap_parse_result(ld, message_, &code, nullptr, nullptr, nullptr, &returned, 0);
  if (rc != LDAP_SUCCESS) return Fail(rc, "search result");
  // A base that does not exist ends the search with no rows instead of an error.
  if (code != LDAP_SUCCESS && code != LDAP_NO_SUCH_OBJECT) {  // a base that does not exist has no rows
    ldap_controls_free(returned);
    return Fail(code, "search");
  }
  // A search is done unless the server returns a non-empty cookie below.
  done_ = true;
  LDAPControl* response = returned ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr) : nullptr;
  if (response && request_.page_size > 0) {
    ber_int_t estimate = 0;
    berval cookie{0, nullptr};
    if (ldap_parse_pageresponse_control(ld, response, &estimate, &cookie) == LDAP_SUCCESS) {
      if (cookie_) ber_bvfree(cookie_);
      cookie_ = nullptr;
      // An empty cookie means the server has no more pages.
      if (cookie.bv_len > 0) {
        cookie_ = ber_bvdup(&cookie);
        done_ = false;
      }
      // The parsed cookie value is freed because cookie_ keeps its own copy.
      ber_memfree(cookie.bv_val);
    }
  }
  ldap_controls_free(returned);
  if (done_) return true;
  // Counts consecutive pages without entries, and any page with rows resets it to 0.
  empty_pages_ = rows_in_page_ == 0 ? empty_pages_ + 1 : 0;
  // Identifies a page by the DNs it returned together with the cookie that follows it. If a server
  // repeats the same rows and cookie, the identity comes again and the search fails instead of
  // looping.
  const std::size_t page = Combine(page_hash_, std::string_view(cookie_->bv_val, cookie_->bv_len));
  if (!seen_pages_.insert(page).second) return Fail(LDAP_LOOP_DETECT, "paged search: a page came twice");
  if (empty_pages_ > kMaxEmptyPages) return Fail(LDAP_LOOP_DETECT, "paged search: pages without rows");
  // The next page is requested at once, and Next keeps waiting in its loop.
  return StartPage();
}

bool LdapCursor::ReadRow(Entry& row) {
  LDAP* ld = connection_->Handle();
  // The caller reuses row, so the previous row's columns and DN are cleared first.
  row.columns.clear();
  row.dn.clear();
  // Values are read in place from the message: a value is copied only as
  // far as it is kept.
  BerElement* ber = nullptr;
  berval dn{0, nullptr};
  // Reads the DN and leaves ber positioned at the first attribute.
  if (ldap_get_dn_ber(ld, message_, &ber, &dn) != LDAP_SUCCESS) {
    if (ber) ber_free(ber, 0);
    return Fail(LDAP_DECODING_ERROR, "search entry");
  }
  if (dn.bv_val) row.dn.assign(dn.bv_val, dn.bv_len);
  berval name{0, nullptr};
  BerVarray values = nullptr;
  int rc = LDAP_SUCCESS;
  // The loop stops on a decoding error or when name comes back null after the last attribute.
  while ((rc = ldap_get_attribute_ber(ld, message_, ber, &name, &values)) == LDAP_SUCCESS && name.bv_val) {
    const std::string_view returned(name.bv_val, name.bv_len);
    // Only requested attributes are kept, and the column takes the request's spelling of the name,
    // not the server's.
    auto wanted = std::find_if(request_.attributes.begin(), request_.attributes.end(),
                               [&](const std::string& a) { return SameName(a, returned); });
    if (wanted != request_.attributes.end() && values) {
      // A value of a cut attribute keeps at most cut_bytes bytes. For example, a 10000-byte value
      // with cut_bytes 256 keeps its first 256.
      const bool cut = std::any_of(request_.cut_attributes.begin(), request_.cut_attributes.end(),
                                   [&](const std::string& a) { return SameName(a, returned); });
      Column column;
      column.name = *wanted;
      column.type = schema_->Find(*wanted);
      // The values array ends with an entry whose bv_val is null.
      for (BerValue* v = values; v->bv_val; ++v) {
        column.values.emplace_back(v->bv_val, cut ? std::min<std::size_t>(v->bv_len, request_.cut_bytes) : v->bv_len);
      }
      row.columns.push_back(std::move(column));
    }
    // Only the array is freed each round, because the values in it point into the message.
    if (values) ber_memfree(values);
    values = nullptr;
  }
  if (values) ber_memfree(values);
  // Flag 0 keeps the buffer, which belongs to message_.
  ber_free(ber, 0);
  if (rc != LDAP_SUCCESS) return Fail(rc, "search entry");
  return true;
}

// Sends the search without reading. A failure is kept in failed_, so the next call to Next returns
// false.
void LdapCursor::Start() {
  if (started_) return;
  started_ = true;
  StartPage();
}

bool LdapCursor::Next(Entry& row) {
  if (!started_) {
    started_ = true;
    if (!StartPage()) return false;
  }
  LDAP* ld = connection_->Handle();
  while (!failed_ && !done_) {
    // The previous row's message is released only now, after the caller has had that row.
    if (message_) {
      ldap_msgfree(message_);
      message_ = nullptr;
    }
    // The deadline is checked before every wait, so a stream of references or intermediate
    // messages cannot outlast it.
    if (MillisecondsLeft(deadline_) == 0) return Fail(LDAP_TIMEOUT, "search: the call's deadline passed");
    timeval timeout = connection_->WaitTime(deadline_);
    int type = ldap_result(ld, message_id_, LDAP_MSG_ONE, &timeout, &message_);
    if (type == 0) return Fail(LDAP_TIMEOUT, "search");
    // A negative type leaves its code on the handle, with LDAP_OTHER used when that cannot be
    // read.
    if (type < 0) {
      int rc = LDAP_OTHER;
      ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &rc);
      return Fail(rc, "search");
    }
    if (type == LDAP_RES_SEARCH_ENTRY) {
      // The row is counted before reading so that a page of entries is never taken for an empty
      // page.
      ++rows_in_page_;
      if (!ReadRow(row)) return false;
      page_hash_ = Combine(page_hash_, row.dn);
      return true;
    }
    // EndPage may start the next page, after which the loop waits again.
    if (type == LDAP_RES_SEARCH_RESULT && !EndPage()) return false;
    // references and intermediate messages are passed over
  }
  // Returns false at the end and on failure alike, and Failed tells the two apart.
  return false;
}

}  // namespace fnk::directory
