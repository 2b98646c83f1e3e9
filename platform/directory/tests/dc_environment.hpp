#pragma once
// The settings of the test domain controller (testenv/dc-start.sh writes
// them; scripts/test.sh exports them). Absent: the tests that need the
// server skip, and fail where fixtures are required.
#include <cstdlib>
#include <string>

#include "fnk/testenv/fixture_skip.hpp"

namespace fnk::directory::testing {

inline std::string DcSetting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A DNS server setting on loopback where no server answers: SRV lookups of
// other domains stay on this machine and find nothing.
constexpr const char kNoDnsServer[] = "127.0.0.1:9";

// True when the server's settings are present; points Kerberos and the TLS
// checks of this process at the test server.
inline bool UseTestDc() {
  if (DcSetting("FNK_DC_LDAP_URI").empty()) return false;
  setenv("KRB5_CONFIG", DcSetting("FNK_DC_KRB5_CONFIG").c_str(), 1);
  setenv("KRB5CCNAME", DcSetting("FNK_DC_CCACHE").c_str(), 1);
  setenv("LDAPTLS_CACERT", DcSetting("FNK_DC_CA_CERT").c_str(), 1);
  return true;
}

}  // namespace fnk::directory::testing

#define FNK_REQUIRE_TEST_DC()                                                                     \
  if (!::fnk::directory::testing::UseTestDc())                                                    \
  FNK_FIXTURE_UNAVAILABLE("no test domain controller: FNK_DC_LDAP_URI is not set (run testenv/dc-start.sh " \
                  "and source its dc.env, or scripts/test.sh)")
