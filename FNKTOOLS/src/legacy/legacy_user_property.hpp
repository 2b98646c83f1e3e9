#pragma once
// The legacy user-property lines: 14 TAB-separated columns per named user.
#include <string>

#include "fnk/directory/directory_provider.hpp"
#include "fnk/platform/codepage.hpp"

namespace fnk::tools {

// names: "{{a}}{{b}}"; domain: a DNS or NetBIOS domain name; both in the
// boundary code page. Writes the result file and answers the result text.
void GetADUsersPropertyWorker(directory::DirectoryProvider& provider, platform::CodePage page,
                              const std::string& names, const std::string& domain, int header,
                              std::string& result);

// One user: empty when handled (found or not), else "11" or "12".
std::string GetADOneUserPropertyLegacy(directory::DirectoryProvider& provider, platform::CodePage page,
                                       const std::string& name, const std::string& domain,
                                       const std::string& netbios_name);

}  // namespace fnk::tools
