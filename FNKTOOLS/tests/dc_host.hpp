#pragma once
// The test host program run against the test domain controller, and the
// reference searches (ldapsearch, ldbsearch) of the same server.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "dc_environment.hpp"
#include "ldif_records.hpp"
#include "run_process.hpp"
#include "temp_folder.hpp"

namespace fnk::tools::testing {

using directory::testing::DcSetting;

// The host program with the library's settings for the test server.
class Host {
 public:
  explicit Host(const TempFolder& temp, std::string program = FNKTOOLS_HOST) : program_(std::move(program)) {
    env_ = {{"TMPDIR", temp.Path()},
            {"TZ", "UTC"},
            {"KRB5_CONFIG", DcSetting("FNK_DC_KRB5_CONFIG")},
            {"KRB5CCNAME", DcSetting("FNK_DC_CCACHE")},
            {"LDAPTLS_CACERT", DcSetting("FNK_DC_CA_CERT")},
            {"FNKTOOLS_LDAP_URI", DcSetting("FNK_DC_LDAP_URI")}};
  }
  void Set(const std::string& name, const std::string& value) { env_[name] = value; }

  // One result text per step.
  std::vector<std::string> Run(const std::vector<std::vector<std::string>>& steps) {
    std::vector<std::string> argv{program_, FNKTOOLS_LIBRARY};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i > 0) argv.push_back("--");
      argv.insert(argv.end(), steps[i].begin(), steps[i].end());
    }
    auto run = RunProcess(argv, env_, {"FNK_CODEPAGE", "FNKTOOLS_DOMAIN", "FNKTOOLS_LDAP_AUTH"});
    EXPECT_EQ(run.exit_code, 0);
    last_output_ = run.out;
    std::vector<std::string> results;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) results.push_back(line);
    return results;
  }
  std::string Run1(std::vector<std::string> step) {
    auto results = Run({std::move(step)});
    return results.empty() ? std::string() : results[0];
  }
  const std::string& LastOutput() const { return last_output_; }

 private:
  std::string program_;
  std::map<std::string, std::string> env_;
  std::string last_output_;
};

// ldapsearch (simple bind over verified TLS) below a node, every page.
inline std::vector<LdifRecord> LdapSearch(const std::string& base, const std::string& filter,
                                   const std::vector<std::string>& attributes) {
  std::vector<std::string> argv{"/usr/bin/ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-E", "pr=1000/noprompt",
                                "-H", DcSetting("FNK_DC_LDAPS_URI"), "-D", DcSetting("FNK_DC_USER_DN"), "-y",
                                DcSetting("FNK_DC_USER_PASSWORD_FILE"), "-b", base, filter};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  auto run = RunProcess(argv, {{"LDAPTLS_CACERT", DcSetting("FNK_DC_CA_CERT")}});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  return ReadLdif(run.out);
}

// Samba's own client prints SIDs and GUIDs as text: dn -> record.
inline std::map<std::string, LdifRecord> LdbSearch(const std::string& base, const std::string& filter,
                                                  const std::string& scope = "sub") {
  TempFolder auth_folder;
  std::string auth = auth_folder.Path() + "/auth";
  {
    std::ofstream out(auth);
    out << "username = alice\npassword = " << ReadFile(DcSetting("FNK_DC_USER_PASSWORD_FILE")) << "\n";
  }
  chmod(auth.c_str(), 0600);
  auto run = RunProcess({"/usr/bin/ldbsearch", "--configfile=" + DcSetting("FNK_DC_SMB_CONF"), "-H",
                         DcSetting("FNK_DC_LDAP_URI"), "-A", auth, "-s", scope, "-b", base, filter, "objectSid",
                         "parentGUID"},
                        {});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::map<std::string, LdifRecord> by_dn;
  for (LdifRecord& r : ReadLdif(run.out)) by_dn[r.dn] = r;
  return by_dn;
}

}  // namespace fnk::tools::testing
