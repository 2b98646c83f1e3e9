/*
 * Opens the default domain's search object lazily, at most once per DefaultDomain, and reads the
 * domain's short name from the configuration partition. The name comes from the crossRef object
 * whose nCName equals the session's naming context. ShortName tries the environment override first
 * and otherwise reuses the same session through Session(), so even a failed open is tried only
 * once.
 */
#include "network/default_domain.hpp"

#include <cstdlib>

#include "fnk/directory/filter_escape.hpp"

namespace fnk::tools {
namespace {

std::string NetbiosNameOf(directory::DirectorySession& session) {
  directory::SearchRequest request;
  request.base = "CN=Partitions,CN=Configuration," + session.NamingContext();
  request.scope = directory::Scope::Subtree;
  request.filter = "(&(objectClass=crossRef)(nCName=" + directory::EscapeFilterValue(session.NamingContext()) + "))";
  request.attributes = {"nETBIOSName"};
  auto cursor = session.Search(request);
  // Read to the end: a search left open would be abandoned, and the
  // abandon would hold up the request after it.
  std::string found;
  directory::Entry row;
  while (cursor && cursor->Next(row)) {
    const directory::Column* name = row.Find("nETBIOSName");
    // Keeps the first value of the first row that has one; the later rows are still read to the
    // end but ignored.
    if (found.empty() && name && !name->values.empty()) found = name->values.front();
  }
  return found;
}

}  // namespace

directory::DirectorySession* DefaultDomain::Session() {
  if (!opened_) {
    opened_ = true;
    session_ = provider_.OpenDefaultDomain();
  }
  return session_.get();
}

const std::string& DefaultDomain::ShortName() {
  // Read once per process, so a change to the variable after the first call is not seen.
  static const std::string configured = [] {
    const char* value = std::getenv("FNKTOOLS_NETBIOS_DOMAIN");
    return std::string(value ? value : "");
  }();
  if (!configured.empty()) return configured;
  if (!named_) {
    // Set before the read, so a failed or empty lookup is not repeated on this object.
    named_ = true;
    if (Session()) short_name_ = NetbiosNameOf(*Session());
  }
  return short_name_;
}

}  // namespace fnk::tools
