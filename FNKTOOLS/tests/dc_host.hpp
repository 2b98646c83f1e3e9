#pragma once
// The library's exports run in a host process (dlopen) with the settings of
// the test domain controller, and the server's own view through ldapsearch
// and ldbsearch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dc_environment.hpp"
#include "host_copy.hpp"
#include "ldif_records.hpp"
#include "run_process.hpp"
#include "temp_folder.hpp"

namespace fnk::tools::testing {

using directory::testing::DcSetting;

inline std::string Base() { return DcSetting("FNK_DC_BASE_DN"); }

// The CR LF records of a result file in their order.
inline std::vector<std::string> OrderedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "a record without CR LF";
  return lines;
}

// The CR LF records of a result file, sorted.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = OrderedLines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What a field of a brace line holds: CR and LF dropped, a run of braces
// one brace.
inline std::string BraceField(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\r' || c == '\n') continue;
    if ((c == '{' || c == '}') && !out.empty() && out.back() == c) continue;
    out += c;
  }
  return out;
}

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
  return testing::ReadLdif(run.out);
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

// The files of the folder whose names begin with the prefix.
inline int CountPrefix(const TempFolder& temp, const std::string& prefix) {
  int n = 0;
  for (const std::string& name : temp.Files()) n += name.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

}  // namespace fnk::tools::testing
