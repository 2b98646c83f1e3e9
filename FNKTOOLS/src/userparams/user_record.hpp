#pragma once
// The 21 fixed columns of one user line (boundary code page).
#include <string>

namespace fnk::tools {

struct UserRecord {
  std::string FullName, Description, EmailAddress, TelephoneNumber, TelephonePager, TelephoneMobile,
      UserPrincipalName, sAMAccountName, Company, Department, Title, cn, Domain, ObjectSID, FirstName, LastName,
      Initials, IPPhone, OtherIPPhone, OtherTelephone, EmployeeID;

  void Init() { *this = UserRecord(); }
};

}  // namespace fnk::tools
