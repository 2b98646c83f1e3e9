/*
 * Loads libsmbclient at run time, resolves the needed functions into one Api table kept for the
 * process, and allows one open SmbClient at a time through LoadMutex and ActiveClient. Open checks
 * the settings, makes a 0700 folder with mkdtemp in the temporary folder and writes a private
 * smb.conf there. It then creates, initialises and configures a guest context; on a later failure
 * it returns null and the half-made client's destructor frees its context and folder. List and
 * IsDirectory share Read, while ShareFlags and Exists use statvfs and stat; each reports errno, or
 * EIO when errno stayed zero.
 */
#include "fnk/platform/smb_client.hpp"

#include <dlfcn.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include <libsmbclient.h>

#include "fnk/platform/codepage.hpp"
#include "fnk/platform/number_format.hpp"
#include "fnk/platform/temp_path.hpp"

namespace fnk::platform {

// The functions that the loader takes from the library.
struct SmbClient::Api {
  decltype(&smbc_new_context) new_context = nullptr;
  decltype(&smbc_free_context) free_context = nullptr;
  decltype(&smbc_init_context) init_context = nullptr;
  decltype(&smbc_setDebug) set_debug = nullptr;
  decltype(&smbc_setConfiguration) set_configuration = nullptr;
  decltype(&smbc_setTimeout) set_timeout = nullptr;
  decltype(&smbc_setUser) set_user = nullptr;
  decltype(&smbc_setOptionUseKerberos) set_use_kerberos = nullptr;
  decltype(&smbc_setOptionFallbackAfterKerberos) set_fallback_after_kerberos = nullptr;
  decltype(&smbc_setOptionNoAutoAnonymousLogin) set_no_auto_anonymous = nullptr;
  decltype(&smbc_setOptionUseCCache) set_use_ccache = nullptr;
  decltype(&smbc_setFunctionAuthDataWithContext) set_auth = nullptr;
  decltype(&smbc_getFunctionOpendir) get_opendir = nullptr;
  decltype(&smbc_getFunctionReaddir) get_readdir = nullptr;
  decltype(&smbc_getFunctionClosedir) get_closedir = nullptr;
  decltype(&smbc_getFunctionStatVFS) get_statvfs = nullptr;
  decltype(&smbc_getFunctionStat) get_stat = nullptr;
};

namespace {

// Serialises Open and the destruction of the open client, so the one-client check and the
// registration cannot race.
std::mutex LoadMutex;
// The open client; set and cleared under LoadMutex.
std::atomic<SmbClient*> ActiveClient{nullptr};

// Casts the dlsym result to the field's function-pointer type, giving false when the symbol is
// absent.
template <typename F>
bool Symbol(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

// Loaded once per library name and kept: Samba's libraries cannot be unloaded.
const SmbClient::Api* LoadApi(const std::string& library, std::string& error);

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Answers every authentication request as user guest with an empty password, cut to the buffer
// size the library gives.
void GuestCredentials(SMBCCTX*, const char*, const char*, char* workgroup, int workgroup_length, char* user,
                      int user_length, char* password, int password_length) {
  (void)workgroup;
  (void)workgroup_length;
  if (user_length > 0) std::snprintf(user, static_cast<std::size_t>(user_length), "%s", "guest");
  if (password_length > 0) password[0] = '\0';
}

// A configuration value may not end a line or open a section.
bool SafeValue(const std::string& value) {
  // Refusing \r, \n, '[' and ']' keeps a setting from adding a line or a section to the written
  // smb.conf.
  return value.find_first_of("\r\n[]") == std::string::npos;
}

bool WriteConfiguration(const std::string& folder, const SmbClientOptions& options, std::string& path) {
  path = folder + "/smb.conf";
  std::string text = "[global]\n";
  text += "  client min protocol = " + options.min_protocol + "\n";
  text += "  client max protocol = " + options.max_protocol + "\n";
  text += "  dos charset = " + options.dos_charset + "\n";
  text += "  unix charset = UTF-8\n";
  // Every Samba state folder points at the private folder, so the client's locks, state and caches
  // stay inside it.
  for (const char* key : {"lock directory", "state directory", "cache directory", "private dir",
                          "ncalrpc dir", "pid directory", "binddns dir"}) {
    text += std::string("  ") + key + " = " + folder + "\n";
  }
  text += std::string("  client use kerberos = ") + (options.use_kerberos ? "desired" : "off") + "\n";
  if (!options.include_conf.empty()) text += "  include = " + options.include_conf + "\n";
  // "wx" fails if smb.conf already exists, so only a new file is written.
  FILE* file = std::fopen(path.c_str(), "wx");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose runs even after a short write, and its result also catches buffered data that fails to
  // reach the file.
  return std::fclose(file) == 0 && ok;
}

void RemoveFolder(const std::string& folder) {
  // folder_ stays empty when the client failed before its folder was made. FTW_DEPTH removes
  // contents before their folder, and FTW_PHYS does not follow links.
  if (folder.empty()) return;
  ::nftw(folder.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

const SmbClient::Api* LoadApi(const std::string& library, std::string& error) {
  static std::string loaded_name;
  static SmbClient::Api api;
  static bool loaded = false;
  // After a first success only the same library name is served. Another name gives null with error
  // left empty, which Open reports as already loaded from another file.
  if (loaded) return loaded_name == library ? &api : nullptr;
  // RTLD_NOW resolves everything at load time, and RTLD_NODELETE keeps the library mapped even
  // after dlclose.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    error = "libsmbclient cannot be loaded (" + library + ")";
    return nullptr;
  }
  SmbClient::Api candidate;
  const bool complete =
      Symbol(handle, "smbc_new_context", candidate.new_context) &&
      Symbol(handle, "smbc_free_context", candidate.free_context) &&
      Symbol(handle, "smbc_init_context", candidate.init_context) &&
      Symbol(handle, "smbc_setDebug", candidate.set_debug) &&
      Symbol(handle, "smbc_setConfiguration", candidate.set_configuration) &&
      Symbol(handle, "smbc_setTimeout", candidate.set_timeout) &&
      Symbol(handle, "smbc_setUser", candidate.set_user) &&
      Symbol(handle, "smbc_setOptionUseKerberos", candidate.set_use_kerberos) &&
      Symbol(handle, "smbc_setOptionFallbackAfterKerberos", candidate.set_fallback_after_kerberos) &&
      Symbol(handle, "smbc_setOptionNoAutoAnonymousLogin", candidate.set_no_auto_anonymous) &&
      Symbol(handle, "smbc_setOptionUseCCache", candidate.set_use_ccache) &&
      Symbol(handle, "smbc_setFunctionAuthDataWithContext", candidate.set_auth) &&
      Symbol(handle, "smbc_getFunctionOpendir", candidate.get_opendir) &&
      Symbol(handle, "smbc_getFunctionReaddir", candidate.get_readdir) &&
      Symbol(handle, "smbc_getFunctionClosedir", candidate.get_closedir) &&
      Symbol(handle, "smbc_getFunctionStatVFS", candidate.get_statvfs) &&
      Symbol(handle, "smbc_getFunctionStat", candidate.get_stat);
  // loaded stays false, so a later Open may try again, with this or another library.
  if (!complete) {
    ::dlclose(handle);
    error = "libsmbclient lacks a function (" + library + ")";
    return nullptr;
  }
  api = candidate;
  loaded_name = library;
  loaded = true;
  return &api;
}

}  // namespace

SmbClientOptions SmbClientOptionsFromEnvironment() {
  SmbClientOptions options;
  if (std::string value = Getenv("FNK_SMBCLIENT_LIBRARY"); !value.empty()) options.library = value;
  std::uint64_t timeout = 0;
  // Only a parsed value above zero is used; as the test shows, "-1" leaves the default 5000.
  if (ParseDigits(Getenv("FNK_SMB_TIMEOUT_MS"), 600000, timeout) && timeout > 0) {
    options.timeout_ms = static_cast<int>(timeout);
  }
  if (std::string value = Getenv("FNK_SMB_DOS_CHARSET"); !value.empty()) {
    options.dos_charset = value;
  } else if (CodePageFromEnvironment() == CodePage::Cp1251) {
    options.dos_charset = "CP866";
  }
  options.include_conf = Getenv("FNK_SMB_CONF");
  return options;
}

std::unique_ptr<SmbClient> SmbClient::Open(const SmbClientOptions& options, std::string* error) {
  std::string failure;
  // Returns nullptr, which becomes an empty unique_ptr. A client already made goes out of scope
  // then, and its destructor frees what it holds.
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (!SafeValue(options.dos_charset) || !SafeValue(options.include_conf) || !SafeValue(options.min_protocol) ||
      !SafeValue(options.max_protocol)) {
    return fail("unusable SMB client setting");
  }
  std::lock_guard<std::mutex> lock(LoadMutex);
  if (ActiveClient != nullptr) return fail("an SMB client is already open");
  const Api* api = LoadApi(options.library, failure);
  if (api == nullptr) return fail(failure.empty() ? "libsmbclient already loaded from another file" : failure);

  const std::string temp = TempPath();
  if (temp.empty()) return fail("no temporary folder");
  std::unique_ptr<SmbClient> client(new SmbClient);
  client->api_ = api;
  std::string pattern = temp + "FNKSMB.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail("the SMB client folder cannot be made");
  client->folder_ = pattern;
  std::string conf;
  if (!WriteConfiguration(client->folder_, options, conf)) return fail("the SMB client configuration cannot be written");

  SMBCCTX* context = api->new_context();
  if (context == nullptr) return fail("no SMB context");
  // Stored at once so that a later failure leaves the context to the destructor.
  client->context_ = context;
  api->set_debug(context, 0);
  api->set_timeout(context, options.timeout_ms);
  api->set_user(context, "guest");
  api->set_use_kerberos(context, options.use_kerberos ? 1 : 0);
  api->set_fallback_after_kerberos(context, 1);
  api->set_no_auto_anonymous(context, 0);
  api->set_use_ccache(context, options.use_kerberos ? 1 : 0);
  api->set_auth(context, &GuestCredentials);
  // On this failure the context is freed here and context_ cleared, so the destructor does not
  // free it a second time.
  if (api->init_context(context) == nullptr) {
    client->context_ = nullptr;
    api->free_context(context, 1);
    return fail("the SMB context cannot be set up");
  }
  if (api->set_configuration(context, conf.c_str()) != 0) return fail("the SMB client configuration is refused");
  ActiveClient = client.get();
  return client;
}

// A client that failed to open is destroyed inside Open, which holds the lock.
SmbClient::~SmbClient() {
  std::unique_lock<std::mutex> lock(LoadMutex, std::defer_lock);
  // Only the registered client locks. A client destroyed inside Open is not registered, and
  // locking the non-recursive mutex Open holds would deadlock.
  if (ActiveClient.load() == this) lock.lock();
  // The argument 1 makes the library shut the context down even with connections still open.
  if (context_ != nullptr) api_->free_context(static_cast<SMBCCTX*>(context_), 1);
  RemoveFolder(folder_);
  if (ActiveClient.load() == this) ActiveClient = nullptr;
}

bool SmbClient::List(const std::string& url, std::vector<SmbEntry>& entries, int* error) {
  return Read(url, &entries, error);
}

// Null entries make Read only open and close the URL.
bool SmbClient::IsDirectory(const std::string& url, int* error) { return Read(url, nullptr, error); }

bool SmbClient::Read(const std::string& url, std::vector<SmbEntry>* entries, int* error) {
  auto* context = static_cast<SMBCCTX*>(context_);
  // Cleared so that a failure leaving errno alone maps to EIO and not to an old value.
  errno = 0;
  SMBCFILE* dir = api_->get_opendir(context)(context, url.c_str());
  if (dir == nullptr) {
    if (error) *error = errno != 0 ? errno : EIO;
    return false;
  }
  std::size_t count = 0;
  // Reads at most kMaxSmbEntries entries: at 200000 the check fails before the next readdir, and
  // the rest is dropped while the call still succeeds.
  while (entries != nullptr && count++ < kMaxSmbEntries) {
    const smbc_dirent* entry = api_->get_readdir(context)(context, dir);
    if (entry == nullptr) break;
    SmbEntry out;
    out.type = entry->smbc_type;
    // Bounding strnlen by namelen + 1 keeps the copy inside the length the library reports,
    // stopping at the first NUL.
    out.name.assign(entry->name, ::strnlen(entry->name, entry->namelen + 1));
    if (entry->comment != nullptr) out.comment.assign(entry->comment, ::strnlen(entry->comment, entry->commentlen + 1));
    entries->push_back(std::move(out));
  }
  // The directory is closed whenever the open succeeded, after the last entry or at the limit.
  api_->get_closedir(context)(context, dir);
  return true;
}

bool SmbClient::ShareFlags(const std::string& url, unsigned long& flags, int* error) {
  auto* context = static_cast<SMBCCTX*>(context_);
  struct statvfs info{};
  errno = 0;
  if (api_->get_statvfs(context)(context, const_cast<char*>(url.c_str()), &info) != 0) {
    if (error) *error = errno != 0 ? errno : EIO;
    return false;
  }
  flags = info.f_flag;
  return true;
}

bool SmbClient::Exists(const std::string& url, int* error) {
  auto* context = static_cast<SMBCCTX*>(context_);
  struct stat info{};
  errno = 0;
  if (api_->get_stat(context)(context, url.c_str(), &info) != 0) {
    if (error) *error = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

}  // namespace fnk::platform
