#pragma once
// The one row of a legacy user-property line (boundary code page texts).
#include <string>

namespace fnk::tools {

struct LegacyUserRow {
  std::string FullName;
  std::string Description;
  std::string EmailAddress;
  std::string TelephoneNumber;
  std::string TelephonePager;
  std::string TelephoneMobile;
  std::string UserPrincipalName;  // at most 259 characters, cut before its first "@"
  std::string sAMAccountName;
  std::string Company;
  std::string Department;
  std::string Title;
  std::string cn;
  std::string Domain;  // NetBIOS name and a backslash
  std::string ObjectSID;

  // Empties every field.
  void Init() { *this = LegacyUserRow(); }
};

extern LegacyUserRow g_LegacyUserRow;

}  // namespace fnk::tools
