#pragma once
// Lines of 21 fixed columns for users named by common name or by SID.
#include <string>

namespace fnk::tools {

class ToolsContext;

inline constexpr const char kUserParametersHeader[] =
    "cn\tFullName\tDescription\tEmailAddress\tTelephoneNumber\tTelephonePager\tTelephoneMobile\t"
    "UserPrincipalName\tsAMAccountName\tCompany\tDepartment\tTitle\tDomain\tObjectSID\tFirstName\tLastName\t"
    "Initials\tIPPhone\tOtherIPPhone\tOtherTelephone\tEmployeeID\n";

// Texts in the boundary code page; answers "{{status}}{{path}}{{count}}".
std::string GetParametersForADUsersListWorker(ToolsContext& context, const std::string& domain_text,
                                              const std::string& name_list, const std::string& sid_list,
                                              int header_flag);

}  // namespace fnk::tools
