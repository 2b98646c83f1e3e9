/*
 * Runs searches over one bound connection and learns, before each search, the types of the
 * requested attributes into the shared SchemaTypes. LearnTypes queries the schema naming context
 * for attributeSchema entries of the names still missing. It records a type built from each
 * entry's attributeSyntax and oMSyntax. Search then hands the request to an LdapCursor that shares
 * the connection and the schema.
 */
#include "ldap_session.hpp"

#include "fnk/platform/ascii.hpp"

#include "fnk/directory/filter_escape.hpp"
#include "fnk/platform/number_format.hpp"
#include "ldap_cursor.hpp"

namespace fnk::directory {

LdapSession::LdapSession(std::unique_ptr<LdapConnection> connection, std::string naming_context,
                         std::string schema_context, std::shared_ptr<SchemaTypes> schema)
    : connection_(std::move(connection)),
      naming_context_(std::move(naming_context)),
      schema_context_(std::move(schema_context)),
      schema_(std::move(schema)) {}

void LdapSession::LearnTypes(const std::vector<std::string>& names) {
  std::vector<std::string> missing = schema_->Missing(names);
  // Nothing is asked when every type is known or the server named no schema context.
  if (missing.empty() || schema_context_.empty()) return;
  SearchRequest request;
  request.base = schema_context_;
  request.scope = Scope::Subtree;
  request.filter = "(&(objectClass=attributeSchema)(|";
  // For example, missing cn and mail give
  // "(&(objectClass=attributeSchema)(|(lDAPDisplayName=cn)(lDAPDisplayName=mail)))".
  for (const std::string& name : missing) request.filter += "(lDAPDisplayName=" + EscapeFilterValue(name) + ")";
  request.filter += "))";
  request.attributes = {"lDAPDisplayName", "attributeSyntax", "oMSyntax"};
  LdapCursor cursor(connection_, request, schema_);
  Entry row;
  bool any = false;
  while (cursor.Next(row)) {
    const Column* name = row.Find("lDAPDisplayName");
    const Column* syntax = row.Find("attributeSyntax");
    const Column* om = row.Find("oMSyntax");
    if (!name || name->values.empty() || !syntax || syntax->values.empty()) continue;
    std::int64_t om_syntax = 0;
    // om_syntax stays 0 when the entry has no oMSyntax.
    if (om && !om->values.empty()) platform::ParseSigned(om->values[0], -1, 1000, om_syntax);
    const std::string key = platform::AsciiLower(name->values[0]);
    schema_->Set(key, AdsTypeFromSyntax(syntax->values[0], static_cast<int>(om_syntax)));
    any = true;
  }
  // A failed query that learnt nothing marks no name, so the names are asked for again on the next
  // search.
  if (cursor.Failed() && !any) return;  // asked again on the next search
  // A name the schema lacks reads as a column that cannot be read.
  for (const std::string& name : schema_->Missing(missing)) schema_->Set(name, AdsType::Invalid);
}

std::unique_ptr<SearchCursor> LdapSession::Search(const SearchRequest& request) {
  LearnTypes(request.attributes);
  // The copy leaves the caller's request unchanged when the base is filled in.
  SearchRequest copy = request;
  if (copy.base.empty()) copy.base = naming_context_;
  return std::make_unique<LdapCursor>(connection_, std::move(copy), schema_);
}

}  // namespace fnk::directory
