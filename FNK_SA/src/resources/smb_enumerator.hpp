#pragma once
// The SMB network through libsmbclient: the top holds one network "Microsoft
// Windows Network"; below it the workgroups (domains), below each its
// servers with their comments. Servers are containers, but what they hold
// (shares) is never recorded, so they are not listed.
#include <memory>

#include "fnk/platform/codepage.hpp"
#include "fnk/platform/smb_client.hpp"
#include "resources/network_enumerator.hpp"

namespace fnk::sa {

class SmbEnumerator : public NetworkEnumerator {
 public:
  SmbEnumerator(platform::SmbClientOptions options, platform::CodePage page)
      : options_(std::move(options)), page_(page) {}

  std::unique_ptr<ResourceEnumeration> Open(const NetworkResource* container) override;

 private:
  platform::SmbClientOptions options_;
  platform::CodePage page_;
  std::unique_ptr<platform::SmbClient> client_;
};

// "smb://" followed by the name with every byte other than letters, digits
// and "-._~" percent-encoded.
std::string SmbUrl(std::string_view name);

}  // namespace fnk::sa
