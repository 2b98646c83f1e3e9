#pragma once
// The legacy lists of a domain's enabled users and enabled computers.
#include <string>

#include "fnk/directory/dc_locator.hpp"
#include "fnk/directory/directory_session.hpp"
#include "fnk/platform/codepage.hpp"

namespace fnk::tools {

// A domain text of a legacy call (boundary code page): the UTF-8 domain
// name, or empty when the text is refused (not a domain name, or a path
// "LDAP://" + name longer than 259 characters).
std::string LegacyDomainName(const std::string& domain, platform::CodePage page);

// users nonzero: users, else computers. Writes the result file and answers
// the result text.
void GetADObjectsListLegacy(directory::DirectoryProvider& provider, const directory::DcLocatorSettings& locator,
                            platform::CodePage page, const std::string& domain, int users, std::string& result);

// The row loops; false when the search ended on an error.
bool ScanUsersLegacy(directory::DirectorySession& search, platform::CodePage page);
bool ScanComputersLegacy(directory::DirectorySession& search, platform::CodePage page);

}  // namespace fnk::tools
