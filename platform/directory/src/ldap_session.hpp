#pragma once
// A search object over one bound connection; fills in the column types of
// the attributes it is asked for from the schema before it searches.
#include <memory>
#include <string>

#include "fnk/directory/directory_session.hpp"
#include "fnk/directory/schema_types.hpp"
#include "ldap_connection.hpp"

namespace fnk::directory {

class LdapSession : public DirectorySession {
 public:
  LdapSession(std::unique_ptr<LdapConnection> connection, std::string naming_context, std::string schema_context,
              std::shared_ptr<SchemaTypes> schema);

  const std::string& NamingContext() const override { return naming_context_; }
  std::string SchemaContext() const override { return schema_context_; }
  std::unique_ptr<SearchCursor> Search(const SearchRequest& request) override;

 private:
  void LearnTypes(const std::vector<std::string>& names);

  std::shared_ptr<LdapConnection> connection_;
  std::string naming_context_;
  std::string schema_context_;
  std::shared_ptr<SchemaTypes> schema_;
};

}  // namespace fnk::directory
