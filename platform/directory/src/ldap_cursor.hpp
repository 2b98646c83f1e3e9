#pragma once
// Rows of one libldap search as they arrive, page by page (simple paged
// results control); references are passed over, never chased.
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
  bool StartPage();
  bool EndPage();  // at the result message: another page, or the end
  void ReadRow(Entry& row);
  bool Fail(int rc, const char* step);

  std::shared_ptr<LdapConnection> connection_;
  SearchRequest request_;
  std::shared_ptr<SchemaTypes> schema_;
  int message_id_ = -1;
  LDAPMessage* message_ = nullptr;
  berval* cookie_ = nullptr;
  bool started_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace fnk::directory
