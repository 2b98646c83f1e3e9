#pragma once
// Rows of one libldap search as they arrive, page by page (simple paged
// results control); references are passed over, never chased. The search
// ends by its deadline, and a server that pages without end (a page that
// repeats an earlier one, cookie and rows alike, or page after page without
// a row) fails it; a search that fails before its end is abandoned on the
// connection. (A server may keep one cookie for all pages of a search.)
#include <ldap.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/schema_types.hpp"
#include "fnk/directory/search_cursor.hpp"
#include "ldap_connection.hpp"

namespace fnk::directory {

class LdapCursor : public SearchCursor {
 public:
  LdapCursor(std::shared_ptr<LdapConnection> connection, SearchRequest request,
             std::shared_ptr<SchemaTypes> schema);
  ~LdapCursor() override;

  void Start() override;
  bool Next(Entry& row) override;
  bool Failed() const override { return failed_; }
  std::string ErrorText() const override { return error_; }

  // Pages in a row without an entry after which the server counts as looping.
  static constexpr int kMaxEmptyPages = 64;

 private:
  bool StartPage();
  bool EndPage();  // at the result message: another page, or the end
  bool ReadRow(Entry& row);
  bool Fail(int rc, const std::string& step);
  void Abandon();

  std::shared_ptr<LdapConnection> connection_;
  SearchRequest request_;
  std::shared_ptr<SchemaTypes> schema_;
  Clock::time_point deadline_;
  int message_id_ = -1;
  bool outstanding_ = false;  // a request whose result has not come
  LDAPMessage* message_ = nullptr;
  berval* cookie_ = nullptr;
  std::unordered_set<std::size_t> seen_pages_;  // hashes of cookie and row names
  std::size_t page_hash_ = 0;                   // of the row names of this page
  int rows_in_page_ = 0;
  int empty_pages_ = 0;
  bool started_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace fnk::directory
