// Structure workers through the real directory provider (LDAP and NetBIOS
// names) against the fake LDAP server, run under TSan: four workers at
// once in this process, and in a host process whose first directory calls
// come from two workers at once.
#include <gtest/gtest.h>
#include <ldap.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <sstream>

#include "core/tools_context.hpp"
#include "fake_ldap.hpp"
#include "fnk/directory/ldap_provider.hpp"
#include "fnk/directory/netbios_domain_provider.hpp"
#include "list_result.hpp"
#include "run_process.hpp"
#include "structure/structure_threads.hpp"
#include "structure/thread_id_text.hpp"
#include "structure/thread_keys.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using std::chrono::seconds;
using testing::FakeLdapServer;
using testing::Parse;
using testing::TempFolder;

// A simple bind over TLS to the fake server; the password in a file of ours.
directory::LdapSettings FakeSettings(const FakeLdapServer& server, const TempFolder& temp) {
  const std::string password = temp.Path() + "/password";
  testenv::WriteFile(password, "secret\n");
  chmod(password.c_str(), 0600);
  directory::LdapSettings settings;
  settings.uri = server.LdapsUri();
  settings.auth = directory::LdapSettings::Auth::Simple;
  settings.bind_dn = "CN=tester,DC=fake,DC=test";
  settings.password_file = password;
  settings.timeout_ms = 5000;
  settings.deadline_ms = 20000;
  return settings;
}

// Other domains are looked up on loopback, where no DNS server answers.
directory::DcLocatorSettings Loopback() { return {"127.0.0.1:9", 2000}; }

// The answer of each worker: the domain by its DNS or NetBIOS name lists
// (the forest server holds no container); an unknown NetBIOS name fails.
TEST(RealProviderThreads, FourWorkersOpenSearchAndFailAtOnce) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {"--mode", "forest", "--domains", "3"});
  ASSERT_TRUE(server.Ready());
  TempFolder temp;
  const std::string ca = server.CaFile();
  ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
  auto provider = std::make_unique<directory::NetbiosDomainProvider>(
      std::make_unique<directory::LdapProvider>(FakeSettings(server, temp), Loopback()));
  ToolsContext context(std::move(provider), platform::CodePage::Utf8);
  context.loading_thread_id = NextThreadKey();
  context.SetTraceEnabled(true);  // a failed open reads the provider's last error
  const struct {
    const char* domain;
    const char* start_of_status;
  } cases[] = {{"fake.test", "{{0}}"}, {"FAKE", "{{0}}"}, {"NOBODY", "{{{{12}}"}, {"NOONE", "{{{{12}}"}};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::uint32_t> ids;
    for (const auto& c : cases) ids.push_back(ReadThreadId(StartStructureThread(context, c.domain).substr(2)));
    ASSERT_TRUE(context.thread_records->WaitForWorkers(seconds(60)));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string status = GetStructureThreadStatus(context, ids[i]);
      EXPECT_EQ(status.rfind(cases[i].start_of_status, 0), 0u) << cases[i].domain << ": " << status;
      KillStructureThread(context, ids[i]);
    }
  }
  EXPECT_TRUE(StopStructureThreads(context, seconds(10)));
}

// A host whose first directory calls are two workers started at once (the
// library's load has made the first call of libldap).
TEST(RealProviderThreads, TheFirstCallsOfAProcessOnTwoWorkers) {
  TempFolder state;
  FakeLdapServer server(state.Path(), {"--mode", "forest", "--domains", "3"});
  ASSERT_TRUE(server.Ready());
  TempFolder temp;
  const std::string password = temp.Path() + "/password";
  testenv::WriteFile(password, "secret\n");
  chmod(password.c_str(), 0600);
  for (int round = 0; round < 3; ++round) {
    auto run = testing::RunProcess(
        {FNKTOOLS_HOST, FNKTOOLS_LIBRARY, "start", "fake.test", "--", "start", "FAKE", "--", "wait", "2", "--",
         "wait", "3"},
        {{"TMPDIR", temp.Path()},
         {"LDAPTLS_CACERT", server.CaFile()},
         {"FNKTOOLS_LDAP_URI", server.LdapsUri()},
         {"FNKTOOLS_LDAP_AUTH", "simple"},
         {"FNKTOOLS_LDAP_BIND_DN", "CN=tester,DC=fake,DC=test"},
         {"FNKTOOLS_LDAP_PASSWORD_FILE", password}},
        {"FNKTOOLS_DOMAIN", "FNKTOOLS_LDAP_STARTTLS", "KRB5CCNAME", "KRB5_CONFIG"});
    ASSERT_EQ(run.exit_code, 0) << run.out;  // a race found by TSan ends the host with 66
    std::istringstream lines(run.out);
    std::string line;
    for (int i = 0; i < 2; ++i) std::getline(lines, line);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_EQ(Parse(line).status, "0") << line;
    }
  }
}

}  // namespace
}  // namespace fnk::tools
