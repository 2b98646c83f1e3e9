#include "ldap_cursor.hpp"

#include <vector>

namespace fnk::directory {

LdapCursor::LdapCursor(std::shared_ptr<LdapConnection> connection, SearchRequest request,
                       std::shared_ptr<SchemaTypes> schema)
    : connection_(std::move(connection)), request_(std::move(request)), schema_(std::move(schema)) {}

LdapCursor::~LdapCursor() {
  if (page_) ldap_msgfree(page_);
  if (cookie_) ber_bvfree(cookie_);
}

bool LdapCursor::Fail(int rc, const char* step) {
  failed_ = true;
  error_ = std::string(step) + ": " + ldap_err2string(rc);
  return false;
}

bool LdapCursor::FetchPage() {
  LDAP* ld = connection_->Handle();
  if (page_) {
    ldap_msgfree(page_);
    page_ = nullptr;
    next_ = nullptr;
  }
  LDAPControl* page_control = nullptr;
  LDAPControl* controls[2] = {nullptr, nullptr};
  if (request_.page_size > 0) {
    int rc = ldap_create_page_control(ld, request_.page_size, cookie_, 0, &page_control);
    if (rc != LDAP_SUCCESS) return Fail(rc, "page control");
    controls[0] = page_control;
  }
  std::vector<char*> attributes;
  for (const std::string& name : request_.attributes) attributes.push_back(const_cast<char*>(name.c_str()));
  attributes.push_back(nullptr);
  int ms = connection_->TimeoutMs();
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  int scope = request_.scope == Scope::Base ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE;
  int rc = ldap_search_ext_s(ld, request_.base.c_str(), scope, request_.filter.c_str(), attributes.data(), 0,
                             controls, nullptr, &timeout, 0, &page_);
  if (page_control) ldap_control_free(page_control);
  if (rc == LDAP_NO_SUCH_OBJECT) {  // a base that does not exist has no rows
    last_page_ = true;
    return true;
  }
  if (rc != LDAP_SUCCESS) return Fail(rc, "search");

  last_page_ = true;
  if (request_.page_size > 0) {
    LDAPControl** returned = nullptr;
    int result_code = LDAP_SUCCESS;
    // ldap_parse_result finds the result message in the chain itself.
    rc = ldap_parse_result(ld, page_, &result_code, nullptr, nullptr, nullptr, &returned, 0);
    if (rc == LDAP_SUCCESS && returned) {
      LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
      if (response) {
        if (cookie_) {
          ber_bvfree(cookie_);
          cookie_ = nullptr;
        }
        ber_int_t estimate = 0;
        berval cookie{0, nullptr};
        if (ldap_parse_pageresponse_control(ld, response, &estimate, &cookie) == LDAP_SUCCESS) {
          if (cookie.bv_len > 0) {
            cookie_ = ber_bvdup(&cookie);
            last_page_ = false;
          }
          ber_memfree(cookie.bv_val);
        }
      }
      ldap_controls_free(returned);
    }
  }
  return true;
}

bool LdapCursor::Next(Entry& row) {
  LDAP* ld = connection_->Handle();
  while (!failed_) {
    if (!started_) {
      started_ = true;
      if (!FetchPage()) return false;
      next_ = page_ ? ldap_first_message(ld, page_) : nullptr;
    }
    // References (referrals) and the result message are passed over.
    while (next_ && ldap_msgtype(next_) != LDAP_RES_SEARCH_ENTRY) next_ = ldap_next_message(ld, next_);
    if (next_) {
      LDAPMessage* message = next_;
      next_ = ldap_next_message(ld, message);
      row.columns.clear();
      char* dn = ldap_get_dn(ld, message);
      row.dn = dn ? dn : "";
      if (dn) ldap_memfree(dn);
      for (const std::string& name : request_.attributes) {
        berval** values = ldap_get_values_len(ld, message, name.c_str());
        if (!values) continue;
        Column column;
        column.name = name;
        column.type = schema_->Find(name);
        for (berval** v = values; *v; ++v) column.values.emplace_back((*v)->bv_val, (*v)->bv_len);
        ldap_value_free_len(values);
        row.columns.push_back(std::move(column));
      }
      return true;
    }
    if (last_page_) return false;
    if (!FetchPage()) return false;
    next_ = page_ ? ldap_first_message(ld, page_) : nullptr;
  }
  return false;
}

}  // namespace fnk::directory
