#pragma once
// The browse list that the stand-in libsmbclient serves (standin_smbclient.cpp),
// written by a test, and the settings that make libFNK_SA load the stand-in.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fnk::sa::testing {

struct BrowseEntry {
  std::string container;  // "" for the workgroups, else a workgroup's name
  int type;               // 1 workgroup, 2 server, 3 file share
  std::string name;
  std::string comment;
};

// Tabs, line ends and backslashes escaped as the stand-in reads them.
inline std::string EscapeBrowseText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

inline void WriteBrowseList(const std::string& path, const std::vector<BrowseEntry>& entries) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const BrowseEntry& e : entries) {
    out << EscapeBrowseText(e.container) << '\t' << e.type << '\t' << EscapeBrowseText(e.name) << '\t'
        << EscapeBrowseText(e.comment) << '\n';
  }
}

// The library loads the stand-in and lists `list`; listed URLs go to `log`.
inline void UseStandinSmbClient(const std::string& list, const std::string& log) {
  setenv("FNK_SMBCLIENT_LIBRARY", FNK_STANDIN_SMBCLIENT, 1);
  setenv("FNK_STANDIN_BROWSE_LIST", list.c_str(), 1);
  setenv("FNK_STANDIN_BROWSE_LOG", log.c_str(), 1);
  unsetenv("FNK_STANDIN_SWAP");
  unsetenv("FNK_CODEPAGE");
}

}  // namespace fnk::sa::testing
