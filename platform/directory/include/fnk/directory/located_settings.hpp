#pragma once
// Settings that name the default domain (FNKTOOLS_DOMAIN) but no directory
// URI take the first controller that the DC locator finds for it.
#include "fnk/directory/dc_locator.hpp"
#include "fnk/directory/ldap_settings.hpp"

namespace fnk::directory {

LdapSettings LocateDefaultController(LdapSettings settings, const DcLocatorSettings& locator);

}  // namespace fnk::directory
