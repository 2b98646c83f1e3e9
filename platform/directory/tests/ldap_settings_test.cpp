/*
 * Tests how LdapSettings::FromEnvironment reads its variables. It checks the default time limits
 * and message cap, a deadline derived from the per-answer timeout, bad values falling back to the
 * defaults, and the refusal of a URI list that mixes TLS and plain schemes for a simple bind.
 */
#include "fnk/directory/ldap_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace fnk::directory {
namespace {

// Runs FromEnvironment with exactly these FNKTOOLS_* settings.
LdapSettings With(const std::map<std::string, std::string>& env) {
  // Every variable FromEnvironment reads is cleared first, so a value set by an earlier case
  // cannot carry into the next one through the shared process environment.
  for (const char* name : {"FNKTOOLS_LDAP_URI", "FNKTOOLS_LDAP_AUTH", "FNKTOOLS_TIMEOUT_MS", "FNKTOOLS_DEADLINE_MS",
                           "FNKTOOLS_MAX_MESSAGE_BYTES", "FNKTOOLS_LDAP_STARTTLS"}) {
    unsetenv(name);
  }
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  return LdapSettings::FromEnvironment();
}

TEST(LdapSettings, TimeLimitsAndMessageCap) {
  LdapSettings s = With({});
  EXPECT_EQ(s.timeout_ms, 15000);
  EXPECT_EQ(s.deadline_ms, 60000);
  EXPECT_EQ(s.max_message_bytes, 16u << 20);
  s = With({{"FNKTOOLS_TIMEOUT_MS", "1000"}});
  // With no deadline given, it is four times the timeout: 1000 gives 4000, just as the default
  // 15000 gives 60000.
  EXPECT_EQ(s.deadline_ms, 4000);
  s = With({{"FNKTOOLS_TIMEOUT_MS", "1000"}, {"FNKTOOLS_DEADLINE_MS", "2500"}, {"FNKTOOLS_MAX_MESSAGE_BYTES", "65536"}});
  EXPECT_EQ(s.deadline_ms, 2500);
  EXPECT_EQ(s.max_message_bytes, 65536u);
  // Zero, negative, trailing junk, empty and overlong numbers are each rejected whole and never
  // partly parsed, so both fields keep their defaults.
  for (const char* bad : {"0", "-5", "12x", "", "99999999999"}) {
    s = With({{"FNKTOOLS_DEADLINE_MS", bad}, {"FNKTOOLS_MAX_MESSAGE_BYTES", bad}});
    EXPECT_EQ(s.deadline_ms, 60000) << bad;
    EXPECT_EQ(s.max_message_bytes, 16u << 20) << bad;
  }
}

TEST(LdapSettings, AListThatMixesTlsAndPlainIsRefusedForASimpleBind) {
  struct Case {
    const char* uri;
    const char* auth;
    bool refused;
  } cases[] = {
      {"ldaps://a ldap://b", "simple", true},
      {"ldap://a,LDAPS://b", "simple", true},
      {"ldaps://a ldaps://b", "simple", false},
      {"ldap://a ldap://b", "simple", false},  // refused later, at the bind, without TLS
      {"ldaps://a ldap://b", "gssapi", false},
  };
  for (const Case& c : cases) {
    LdapSettings s = With({{"FNKTOOLS_LDAP_URI", c.uri}, {"FNKTOOLS_LDAP_AUTH", c.auth}});
    // A case counts as refused only when Refusal is non-empty and the auth is Simple. Scheme case
    // does not matter ("LDAPS") and commas separate like blanks.
    EXPECT_EQ(!s.Refusal().empty() && s.auth == LdapSettings::Auth::Simple, c.refused) << c.uri << " " << c.auth;
  }
  // Uris splits on commas and blanks and trims, so surrounding blanks give no empty entries.
  EXPECT_EQ(With({{"FNKTOOLS_LDAP_URI", " ldap://a ,ldaps://b "}}).Uris(),
            (std::vector<std::string>{"ldap://a", "ldaps://b"}));
}

}  // namespace
}  // namespace fnk::directory
