#pragma once
// The one libsmbclient loader: the library is loaded at run time (dlopen; it
// may be missing), runs with its own client configuration whose lock, state,
// cache and private folders lie in a private folder of the temporary folder,
// as a guest, with a bounded time-out per request.
//
// libsmbclient's configuration is process-wide: one SmbClient at a time.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace fnk::platform {

struct SmbClientOptions {
  std::string library = "libsmbclient.so.0";  // FNK_SMBCLIENT_LIBRARY
  int timeout_ms = 5000;                      // FNK_SMB_TIMEOUT_MS, per request
  std::string dos_charset = "CP850";          // FNK_SMB_DOS_CHARSET (OEM code page of names)
  std::string include_conf;                   // FNK_SMB_CONF: smb.conf lines of the site, included last
  std::string min_protocol = "NT1";           // browse lists need SMB1
  std::string max_protocol = "NT1";
  bool use_kerberos = false;                  // the caller's Kerberos credentials first, then guest
};

// The options from the environment; without FNK_SMB_DOS_CHARSET the OEM page
// follows FNK_CODEPAGE (CP866 for CP1251, else CP850).
SmbClientOptions SmbClientOptionsFromEnvironment();

// One entry of a listed SMB "directory" (smb://, smb://WORKGROUP, smb://SERVER/...).
struct SmbEntry {
  enum Type : unsigned {
    kWorkgroup = 1, kServer = 2, kFileShare = 3, kPrinterShare = 4, kCommsShare = 5,
    kIpcShare = 6, kDir = 7, kFile = 8, kLink = 9,
  };
  unsigned type = 0;
  std::string name;     // UTF-8
  std::string comment;  // UTF-8
};

inline constexpr std::size_t kMaxSmbEntries = 200000;

class SmbClient {
 public:
  // Loads the library and sets up a context. Null with *error (a short text)
  // when the library or one of its functions is missing or the set-up fails.
  static std::unique_ptr<SmbClient> Open(const SmbClientOptions& options, std::string* error = nullptr);
  ~SmbClient();
  SmbClient(const SmbClient&) = delete;
  SmbClient& operator=(const SmbClient&) = delete;

  // Lists an smb:// URL (at most kMaxSmbEntries entries). False (errno in
  // *error) when it cannot be opened.
  bool List(const std::string& url, std::vector<SmbEntry>& entries, int* error = nullptr);

  // True when the URL names something that can be opened as a directory.
  bool IsDirectory(const std::string& url, int* error = nullptr);

  // The flags of the share of an URL (SMBC_VFS_FEATURE_*); false (errno in
  // *error) when the share cannot be reached.
  bool ShareFlags(const std::string& url, unsigned long& flags, int* error = nullptr);

  // True when the URL names something that answers a stat.
  bool Exists(const std::string& url, int* error = nullptr);

  // The private folder of the client configuration (removed with the client).
  const std::string& Folder() const { return folder_; }

  struct Api;  // the library's functions (internal)

 private:
  SmbClient() = default;
  bool Read(const std::string& url, std::vector<SmbEntry>* entries, int* error);
  const Api* api_ = nullptr;
  void* context_ = nullptr;
  std::string folder_;
};

}  // namespace fnk::platform
