// The user parameter lists (by name, by SID, by SID through the table field
// set) over the users below a node, each side by side with `ldapsearch -f`
// of the same searches (one search per user on one GSSAPI bind, the same
// filter with the value escaped alike, the same attributes) into a file; and
// Get_User_Computer_Attributes_List in a fresh process beside ldapsearch of
// the classSchema entries it reads. Prints the median times and the ratios
// (target: each at most 1.2).
//
//   user_params_bench [ROUNDS] [NODE] [REPEAT]
//   NODE: OU=Bulk,OU=Corp,<base> by default; REPEAT: the users of the node
//   listed that many times (for a server without bulk users).
// Needs the FNK_DC_* settings of testenv/dc-start.sh (see run.sh).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fnk/directory/filter_escape.hpp"
#include "bench_setup.hpp"
#include "ldif_records.hpp"

namespace {

using fnk::bench::Median;
using fnk::bench::Setting;
using fnk::bench::SpawnToFile;

// Common ldapsearch command; ldif-wrap=no keeps each value on one line so UsersBelow can parse
// line by line. Callers insert options at index 5, just before "-o".
std::vector<std::string> LdapSearchArgs(const std::string& base, const std::string& filter) {
  return {"/usr/bin/ldapsearch", "-Q", "-Y", "GSSAPI", "-LLL", "-o", "ldif-wrap=no", "-H",
          Setting("FNK_DC_LDAP_URI"), "-b", base, filter};
}

// Binary SID to "S-1-..." text: bytes 2..7 form a big-endian authority, then each 4 bytes a
// little-endian sub-authority. For example, 01 01 00 00 00 00 00 05 15 00 00 00 gives "S-1-5-21".
// Fewer than 8 bytes gives "", and a trailing group shorter than 4 bytes is dropped.
std::string SidText(const std::string& b) {
  if (b.size() < 8) return "";
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | static_cast<unsigned char>(b[i]);
  std::string text = "S-1-" + std::to_string(authority);
  for (std::size_t i = 8; i + 4 <= b.size(); i += 4) {
    std::uint32_t sub = 0;
    for (int k = 3; k >= 0; --k) sub = sub << 8 | static_cast<unsigned char>(b[i + k]);
    text += "-" + std::to_string(sub);
  }
  return text;
}

// Writes each byte as a backslash and two uppercase hex digits, the escaped form used for a binary
// value in an LDAP filter: bytes 01 0A give "\01\0A".
std::string HexBytes(const std::string& b) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) out += std::string("\\") + kHex[c >> 4] + kHex[c & 15];
  return out;
}

struct User {
  std::string cn, sid_bytes;
};

// Paged search of the users below node; returns an empty list when ldapsearch fails.
std::vector<User> UsersBelow(const std::string& node, const std::string& folder) {
  const std::string out = folder + "/users.ldif";
  auto args = LdapSearchArgs(node, "(&(objectCategory=person)(objectClass=user))");
  args.insert(args.begin() + 5, {"-E", "pr=1000/noprompt"});
  args.push_back("cn");
  args.push_back("objectSid");
  std::vector<User> users;
  if (!SpawnToFile(args, out)) return users;
  std::ifstream in(out);
  User u;
  for (std::string line; std::getline(in, line);) {
    // Each "dn:" line starts a new record, so one user's cn cannot carry over to the next user.
    if (line.rfind("dn:", 0) == 0) u = User();
    if (line.rfind("cn: ", 0) == 0) u.cn = line.substr(4);
    // The double colon marks a base64 value in LDIF; a user is kept only once its objectSid
    // arrives after a non-empty cn in the same record.
    if (line.rfind("objectSid:: ", 0) == 0) {
      u.sid_bytes = fnk::tools::testing::Base64Decode(line.substr(12));
      if (!u.cn.empty()) users.push_back(u);
    }
  }
  return users;
}

// Attributes that ldapsearch requests in the by-name and by-SID cases.
const char* kUserAttributes[] = {"userPrincipalName", "sAMAccountName", "Company", "Department", "Title", "cn",
                                 "ObjectSID", "GivenName", "sn", "Initials", "ipPhone", "otherIpPhone",
                                 "otherTelephone", "description", "mail", "displayname", "mobile",
                                 "telephonenumber", "pager", "employeeID"};

struct Pair {
  const char* name;
  std::vector<double> ours, theirs;
};

}  // namespace

int main(int argc, char** argv) {
  // Mode used by the fresh-process timing below: the program runs itself, so the timing includes
  // process start and dlopen.
  if (argc > 1 && std::string(argv[1]) == "--attributes") {
    void* library = dlopen(FNKTOOLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return 2;
    auto list = reinterpret_cast<const char* (*)()>(dlsym(library, "Get_User_Computer_Attributes_List"));
    std::printf("%s\n", list());
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string folder = fnk::bench::PrepareDirectoryEnvironment();
  if (folder.empty()) return 2;
  const std::string base = Setting("FNK_DC_BASE_DN");
  const std::string node = argc > 2 ? argv[2] : "OU=Bulk,OU=Corp," + base;

  // REPEAT copies the whole user list, so 50 users with REPEAT 4 give 200 names.
  const int repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  std::vector<User> users;
  const std::vector<User> below = UsersBelow(node, folder);
  for (int i = 0; i < repeat; ++i) users.insert(users.end(), below.begin(), below.end());
  if (users.empty()) {
    std::fprintf(stderr, "no users below %s\n", node.c_str());
    return 1;
  }
  // names and sids are the "{{...}}" lists passed to the exports. The files hold one escaped value
  // per line for ldapsearch -f, and the block closes the streams so the files are flushed before
  // ldapsearch reads them.
  std::string names, sids;
  {
    std::ofstream by_name(folder + "/names"), by_sid(folder + "/sids");
    for (const User& u : users) {
      names += "{{" + u.cn + "}}";
      sids += "{{" + SidText(u.sid_bytes) + "}}";
      by_name << fnk::directory::EscapeFilterValue(u.cn) << "\n";
      by_sid << HexBytes(u.sid_bytes) << "\n";
    }
  }
  void* library = dlopen(FNKTOOLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  using ListExport = const char* (*)(const char*, const char*, int);
  auto by_name = reinterpret_cast<ListExport>(dlsym(library, "GetParametersForADUsersListFromDomain"));
  auto by_sid = reinterpret_cast<ListExport>(dlsym(library, "GetParametersForADUsersListFromDomain_By_ObjectSID"));
  auto by_sid_fset =
      reinterpret_cast<ListExport>(dlsym(library, "GetParametersForADUsersListFromDomain_By_ObjectSID_FSet"));
  auto objects = reinterpret_cast<const char* (*)(const char*)>(dlsym(library, "SetSourceDataFieldsListForObjects"));
  // The benchmark stops unless this call answers "{{0}}" before any case runs.
  if (std::string(objects("")) != "{{0}}") {
    std::fprintf(stderr, "the table field sets cannot be set\n");
    return 1;
  }
  // The prefix is left open, and each case's filter closes it after its own test.
  const std::string prefix = "(&(objectCategory=person)(objectClass=user)";
  std::vector<std::string> fixed(std::begin(kUserAttributes), std::end(kUserAttributes));
  // Attributes requested in the field-set case.
  std::vector<std::string> table = {"cn", "displayname", "description", "mail", "telephonenumber", "pager",
                                    "mobile", "userPrincipalName", "sAMAccountName", "Company", "Department",
                                    "Title", "ObjectSID", "GivenName", "sn", "Initials", "ipPhone",
                                    "otherIpPhone", "otherTelephone", "employeeID", "AccountExpires"};
  struct Case {
    Pair pair;
    std::function<std::string()> ours;
    std::string list_file, filter;
    std::vector<std::string> attributes;
  } cases[] = {
      {{"by name", {}, {}}, [&] { return std::string(by_name("", names.c_str(), 0)); }, "names", prefix + "(cn=%s))",
       fixed},
      {{"by SID", {}, {}}, [&] { return std::string(by_sid("", sids.c_str(), 0)); }, "sids",
       prefix + "(objectsid=%s))", fixed},
      {{"by SID, field set", {}, {}}, [&] { return std::string(by_sid_fset("", sids.c_str(), 0)); }, "sids",
       prefix + "(objectsid=%s))", table},
  };
  const std::string ldif = folder + "/ldapsearch.ldif";
  // Every round runs all three cases in turn, so each export and its ldapsearch are measured close
  // together.
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      auto t0 = std::chrono::steady_clock::now();
      std::string result = c.ours();
      auto t1 = std::chrono::steady_clock::now();
      auto args = LdapSearchArgs(base, c.filter);
      // -f runs one search per line of the list file, substituting the line for %s in the filter,
      // all on one bind.
      args.insert(args.begin() + 5, {"-f", folder + "/" + c.list_file});
      args.insert(args.end(), c.attributes.begin(), c.attributes.end());
      if (!SpawnToFile(args, ldif)) {
        std::fprintf(stderr, "ldapsearch failed\n");
        return 1;
      }
      auto t2 = std::chrono::steady_clock::now();
      c.pair.ours.push_back(std::chrono::duration<double>(t1 - t0).count());
      c.pair.theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
      // The result is printed only in the first round; every round then removes the file whose
      // path follows "}}{{".
      if (round == 0) std::printf("%s: %s\n", c.pair.name, result.c_str());
      std::size_t start = result.find("}}{{") + 4;
      std::remove(result.substr(start, result.find("}}", start) - start).c_str());
    }
  }
  Pair schema{"attribute list (fresh process)", {}, {}};
  const std::string self = "/proc/self/exe";
  char exe[4096] = {};
  // readlink does not add a terminator; the zeroed buffer and the size minus one leave room for
  // it.
  if (readlink(self.c_str(), exe, sizeof exe - 1) <= 0) return 2;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    if (!SpawnToFile({exe, "--attributes"}, folder + "/attributes.txt")) return 1;
    auto t1 = std::chrono::steady_clock::now();
    // The schema comparison reads the classSchema entries with these eight attributes.
    auto args = LdapSearchArgs("CN=Schema,CN=Configuration," + base, "(objectClass=classSchema)");
    args.insert(args.begin() + 5, {"-E", "pr=1000/noprompt"});
    for (const char* a : {"lDAPDisplayName", "subClassOf", "auxiliaryClass", "systemAuxiliaryClass", "mustContain",
                          "systemMustContain", "mayContain", "systemMayContain"}) {
      args.push_back(a);
    }
    if (!SpawnToFile(args, ldif)) return 1;
    auto t2 = std::chrono::steady_clock::now();
    schema.ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    schema.theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  std::printf("%zu users below %s, %d rounds (medians)\n", users.size(), node.c_str(), rounds);
  // Pointers into cases stay valid because the array lives until main returns.
  std::vector<Pair*> pairs;
  for (Case& c : cases) pairs.push_back(&c.pair);
  pairs.push_back(&schema);
  for (Pair* p : pairs) {
    const double a = Median(p->ours), b = Median(p->theirs);
    std::printf("%-32s export %.3f s  ldapsearch %.3f s  %s\n", p->name, a, b, fnk::bench::RatioVerdict(a / b).c_str());
  }
  // Removes the whole folder, including the list files, users.ldif and attributes.txt.
  std::system(("rm -rf '" + folder + "'").c_str());
  return 0;
}
