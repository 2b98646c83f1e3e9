/*
 * Runs the test host program once against a fake LDAP server with a simple bind. The constructor
 * writes a password file into the test's temporary folder and builds the environment that points
 * the library at the given URI, with fixed timeout and deadline values. Set and SetPrefix adjust
 * that environment and the command before Run. Run joins the steps with "--" as the host expects,
 * runs the process, checks for exit code 0 and returns one string per output line. Run1 parses a
 * single step's line, and Last keeps the whole process result for time and output checks.
 */
#pragma once
// One run of the host program with the library pointed at a fake LDAP
// server (testenv/fake_ldap_server.py) over a simple bind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_ldap.hpp"
#include "list_result.hpp"
#include "run_process.hpp"
#include "temp_folder.hpp"

namespace fnk::tools::testing {

// This is the text written to the password file. kPasswordHex is the form the fake server's bind
// log is matched against.
inline constexpr char kPassword[] = "Fake-secret-123";
inline constexpr char kPasswordHex[] = "467b2f539678ce3f5266e5c1b32670";
// Per-operation and per-call budgets passed in the environment. Tests derive time bounds from
// them, e.g. (3000 + 1000) / 1000 + 2.5 = 6.5 s.
inline constexpr int kTimeoutMs = 1000;
inline constexpr int kDeadlineMs = 3000;

// GCC defines __SANITIZE_ADDRESS__, and Clang reports the same through __has_feature. Tests use
// this to skip address-space limits under the sanitizer.
inline bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  // The temporary stream closes at the end of this statement, so chmod applies to the file with
  // its text already written.
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// One host run of the library with a simple bind to `uri`.
class HostRun {
 public:
  HostRun(const TempFolder& temp, const FakeLdapServer& server, const std::string& uri) {
    password_file_ = temp.Path() + "/password";
    WriteFile(password_file_, std::string(kPassword) + "\n");
    // A map keyed by name, so Set replaces a default rather than adding a second entry.
    env_ = {{"TMPDIR", temp.Path()},
            {"LDAPTLS_CACERT", server.CaFile()},
            {"FNKTOOLS_LDAP_URI", uri},
            {"FNKTOOLS_LDAP_AUTH", "simple"},
            {"FNKTOOLS_LDAP_BIND_DN", "CN=tester,DC=fake,DC=test"},
            {"FNKTOOLS_LDAP_PASSWORD_FILE", password_file_},
            {"FNKTOOLS_TIMEOUT_MS", std::to_string(kTimeoutMs)},
            {"FNKTOOLS_DEADLINE_MS", std::to_string(kDeadlineMs)},
            {"FNKTOOLS_DNS_SERVER", "127.0.0.1:9"},  // other domains: no DNS server answers there
            {"TZ", "UTC"}};
  }
  void Set(const std::string& name, const std::string& value) { env_[name] = value; }
  // A command that runs the host program (its first argument) and the rest.
  void SetPrefix(std::vector<std::string> prefix) { prefix_ = std::move(prefix); }
  const std::string& PasswordFile() const { return password_file_; }

  // Runs the steps; one result text per export step.
  std::vector<std::string> Run(const std::vector<std::vector<std::string>>& steps,
                               const std::string& program = FNKTOOLS_HOST) {
    // The prefix comes first, so a command such as unshare ... sh -c '... exec "$0" "$@"' receives
    // the host program as $0.
    std::vector<std::string> argv = prefix_;
    argv.insert(argv.end(), {program, FNKTOOLS_LIBRARY});
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // The "--" between steps matches how the host splits its command line into steps.
      if (i > 0) argv.push_back("--");
      argv.insert(argv.end(), steps[i].begin(), steps[i].end());
    }
    run_ = RunProcess(argv, env_,
                      {"FNK_CODEPAGE", "FNKTOOLS_DOMAIN", "FNKTOOLS_LDAP_STARTTLS", "FNKTOOLS_MAX_MESSAGE_BYTES",
                       "KRB5CCNAME", "KRB5_CONFIG"});
    // EXPECT, not ASSERT, so the output lines are still returned after a non-zero exit.
    EXPECT_EQ(run_.exit_code, 0) << run_.out;
    std::vector<std::string> results;
    std::istringstream in(run_.out);
    // Steps that print nothing (clear, kill, limit-as-extra, rmdir) add no line, so results can be
    // fewer than steps.
    for (std::string line; std::getline(in, line);) results.push_back(line);
    return results;
  }
  Result Run1(const std::vector<std::string>& step) {
    auto results = Run({step});
    // With no output line, an empty string is parsed.
    return Parse(results.empty() ? std::string() : results[0]);
  }
  const ProcessResult& Last() const { return run_; }

 private:
  std::string password_file_;
  std::vector<std::string> prefix_;
  std::map<std::string, std::string> env_;
  ProcessResult run_;
};

// Lists the users under DC=fake,DC=test of the domain fake.test with FLAG 0, while kUsersOfDefault
// uses the node alone.
inline const std::vector<std::string> kUsersOfDomain{"users-from", "fake.test", "DC=fake,DC=test", "0"};
inline const std::vector<std::string> kUsersOfDefault{"users", "DC=fake,DC=test"};

}  // namespace fnk::tools::testing
