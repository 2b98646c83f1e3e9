// Two host threads call list exports at once (run under TSan): the library
// lock keeps each call's lines in its own result file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "fake_ldap.hpp"
#include "list_result.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using testing::Parse;
using testing::ReadFile;

TEST(ExportLock, TwoThreadsKeepTheirLinesApart) {
  testing::TempFolder state;
  // The server holds 40 entries, and every call below must report and write exactly 40.
  testing::FakeLdapServer server(state.Path(), {"--entries", "40"});
  ASSERT_TRUE(server.Ready());
  testing::TempFolder temp;
  const std::string password = temp.Path() + "/password";
  // The bind password goes in a file that only its owner may read.
  std::ofstream(password) << "secret\n";
  chmod(password.c_str(), 0600);
  setenv("LDAPTLS_CACERT", server.CaFile().c_str(), 1);
  setenv("FNKTOOLS_LDAP_URI", server.LdapsUri().c_str(), 1);
  setenv("FNKTOOLS_LDAP_AUTH", "simple", 1);
  setenv("FNKTOOLS_LDAP_BIND_DN", "CN=tester,DC=fake,DC=test", 1);
  setenv("FNKTOOLS_LDAP_PASSWORD_FILE", password.c_str(), 1);
  // Both are cleared so values from the test's own environment cannot reach the library.
  unsetenv("FNK_CODEPAGE");
  unsetenv("FNKTOOLS_DOMAIN");
  // RTLD_LOCAL keeps the library's symbols private, so each export is found by name with dlsym.
  void* library = dlopen(FNKTOOLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using NodeExport = const char* (*)(const char*);
  using DomainExport = const char* (*)(const char*, const char*, int);
  auto legacy = reinterpret_cast<NodeExport>(dlsym(library, "GetADUsersListForNode"));
  auto domain = reinterpret_cast<DomainExport>(dlsym(library, "GetADUsersListForNodeFromDomain"));
  ASSERT_TRUE(legacy && domain);

  // Each thread uses an export family of its own, so each result buffer has one reader.
  std::vector<std::string> results[2];
  // Six calls per thread, each thread always through the same export, so the two families overlap
  // in time.
  auto run = [&](int which) {
    for (int i = 0; i < 6; ++i) {
      results[which].push_back(which == 0 ? legacy("DC=fake,DC=test")
                                          : domain("fake.test", "DC=fake,DC=test", 0));
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (const auto& list : results) {
    for (const std::string& text : list) {
      auto r = Parse(text);
      EXPECT_EQ(r.status, "0") << text;
      EXPECT_EQ(r.count, 40u) << text;
      const std::string lines = ReadFile(r.path);
      // Each result file must hold exactly 40 newline-ended lines; lines from the other thread's
      // call would raise the count.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 40) << r.path;
      // Each result file is removed once checked.
      std::remove(r.path.c_str());
    }
  }
  dlclose(library);
}

}  // namespace
}  // namespace fnk::tools
