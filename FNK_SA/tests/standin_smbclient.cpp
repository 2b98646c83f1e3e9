// A stand-in for libsmbclient that serves a browse list from a table, for
// names and sizes that no Samba server hands out (edge blanks, quotes, tabs,
// huge comments). Loaded by the library in place of the real one
// (FNK_SMBCLIENT_LIBRARY). Settings, read at each listing:
//   FNK_STANDIN_BROWSE_LIST  the table: one entry a line,
//                            "<container>\t<type>\t<name>\t<comment>" with the
//                            container "" for smb:// (the workgroups), texts
//                            escaped as fnk/testenv/escaped_text.hpp reads them
//   FNK_STANDIN_BROWSE_LOG   a file that gets every listed URL, one a line
//   FNK_STANDIN_SWAP         "FOLDER:OTHER": at the first listing below the top,
//                            FOLDER is renamed FOLDER.moved and a link to OTHER
//                            put in its place (another user swapping it)
#include <libsmbclient.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fnk/testenv/escaped_text.hpp"

namespace {

using fnk::testenv::HexDigit;
using fnk::testenv::UnescapeText;

struct Context {
  bool swapped = false;
};

struct Listing {
  std::vector<std::unique_ptr<char[]>> entries;
  std::size_t next = 0;
};

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "smb://" and the percent-encoded name of the container.
std::string ContainerOf(const char* url) {
  std::string text = url;
  if (text.compare(0, 6, "smb://") != 0) return "\x01";
  text.erase(0, 6);
  while (!text.empty() && text.back() == '/') text.pop_back();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

void SwapOnce(Context& context) {
  const std::string swap = Setting("FNK_STANDIN_SWAP");
  const std::size_t colon = swap.find(':');
  if (context.swapped || colon == std::string::npos) return;
  context.swapped = true;
  const std::string folder = swap.substr(0, colon);
  if (std::rename(folder.c_str(), (folder + ".moved").c_str()) == 0) {
    (void)::symlink(swap.substr(colon + 1).c_str(), folder.c_str());
  }
}

SMBCFILE* OpenDir(SMBCCTX* c, const char* url) {
  auto& context = *reinterpret_cast<Context*>(c);
  if (const std::string log = Setting("FNK_STANDIN_BROWSE_LOG"); !log.empty()) {
    std::ofstream(log, std::ios::app) << url << "\n";
  }
  const std::string container = ContainerOf(url);
  if (!container.empty()) SwapOnce(context);
  std::ifstream table(Setting("FNK_STANDIN_BROWSE_LIST"));
  if (!table) return nullptr;
  auto listing = std::make_unique<Listing>();
  for (std::string line; std::getline(table, line);) {
    const std::vector<std::string> fields = Split(line);
    if (fields.size() != 4 || UnescapeText(fields[0]) != container) continue;
    const std::string name = UnescapeText(fields[2]);
    const std::string comment = UnescapeText(fields[3]);
    // The record, the name after it, the comment after the name.
    const std::size_t size = sizeof(smbc_dirent) + name.size() + comment.size() + 2;
    auto bytes = std::make_unique<char[]>(size);
    std::memset(bytes.get(), 0, size);
    auto* entry = reinterpret_cast<smbc_dirent*>(bytes.get());
    entry->smbc_type = static_cast<unsigned>(std::atoi(fields[1].c_str()));
    entry->dirlen = static_cast<unsigned>(size);
    entry->namelen = static_cast<unsigned>(name.size());
    std::memcpy(entry->name, name.data(), name.size());
    entry->comment = entry->name + name.size() + 1;
    entry->commentlen = static_cast<unsigned>(comment.size());
    std::memcpy(entry->comment, comment.data(), comment.size());
    listing->entries.push_back(std::move(bytes));
  }
  return reinterpret_cast<SMBCFILE*>(listing.release());
}

smbc_dirent* ReadDir(SMBCCTX*, SMBCFILE* dir) {
  auto* listing = reinterpret_cast<Listing*>(dir);
  if (listing->next >= listing->entries.size()) return nullptr;
  return reinterpret_cast<smbc_dirent*>(listing->entries[listing->next++].get());
}

int CloseDir(SMBCCTX*, SMBCFILE* dir) {
  delete reinterpret_cast<Listing*>(dir);
  return 0;
}

int StatVfs(SMBCCTX*, char*, struct statvfs*) { return -1; }
int Stat(SMBCCTX*, const char*, struct stat*) { return -1; }

}  // namespace

extern "C" {

SMBCCTX* smbc_new_context(void) { return reinterpret_cast<SMBCCTX*>(new Context); }
int smbc_free_context(SMBCCTX* c, int) {
  delete reinterpret_cast<Context*>(c);
  return 0;
}
SMBCCTX* smbc_init_context(SMBCCTX* c) { return c; }
void smbc_setDebug(SMBCCTX*, int) {}
int smbc_setConfiguration(SMBCCTX*, const char*) { return 0; }
void smbc_setTimeout(SMBCCTX*, int) {}
void smbc_setUser(SMBCCTX*, const char*) {}
void smbc_setOptionUseKerberos(SMBCCTX*, smbc_bool) {}
void smbc_setOptionFallbackAfterKerberos(SMBCCTX*, smbc_bool) {}
void smbc_setOptionNoAutoAnonymousLogin(SMBCCTX*, smbc_bool) {}
void smbc_setOptionUseCCache(SMBCCTX*, smbc_bool) {}
void smbc_setFunctionAuthDataWithContext(SMBCCTX*, smbc_get_auth_data_with_context_fn) {}
smbc_opendir_fn smbc_getFunctionOpendir(SMBCCTX*) { return OpenDir; }
smbc_readdir_fn smbc_getFunctionReaddir(SMBCCTX*) { return ReadDir; }
smbc_closedir_fn smbc_getFunctionClosedir(SMBCCTX*) { return CloseDir; }
smbc_statvfs_fn smbc_getFunctionStatVFS(SMBCCTX*) { return StatVfs; }
smbc_stat_fn smbc_getFunctionStat(SMBCCTX*) { return Stat; }

}  // extern "C"
