#pragma once
// Rows of one libldap search, page by page (simple paged results control).
#include <ldap.h>

#include <memory>
#include <string>

#include "fnk/directory/schema_types.hpp"
#include "fnk/directory/search_cursor.hpp"
#include "ldap_connection.hpp"

namespace fnk::directory {

class LdapCursor : public SearchCursor {
 public:
  LdapCursor(std::shared_ptr<LdapConnection> connection, SearchRequest request,
             std::shared_ptr<SchemaTypes> schema);
  ~LdapCursor() override;

  bool Next(Entry& row) override;
  bool Failed() const override { return failed_; }
  std::string ErrorText() const override { return error_; }

 private:
  bool FetchPage();
  bool Fail(int rc, const char* step);

  std::shared_ptr<LdapConnection> connection_;
  SearchRequest request_;
  std::shared_ptr<SchemaTypes> schema_;
  LDAPMessage* page_ = nullptr;
  LDAPMessage* next_ = nullptr;
  berval* cookie_ = nullptr;
  bool started_ = false;
  bool last_page_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace fnk::directory
