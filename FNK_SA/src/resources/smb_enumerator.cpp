/*
 * Maps SMB listings onto the enumeration interface: the top gives one network entry, the network
 * gives workgroups as domains, and a domain gives its servers. Each listing is read whole and
 * served in batches by a ListedEnumeration; the client opened at the first top-level Open is kept
 * for later Opens.
 */
#include "resources/smb_enumerator.hpp"

#include "resources/boundary_name.hpp"

namespace fnk::sa {
namespace {

constexpr char kNetworkName[] = "Microsoft Windows Network";

}  // namespace

std::string SmbUrl(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "smb://";
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[b >> 4];
      url += kHex[b & 15];
    }
  }
  return url;
}

std::unique_ptr<ResourceEnumeration> SmbEnumerator::Open(const NetworkResource* container) {
  std::vector<NetworkResource> entries;
  if (container == nullptr) {
    // The top: libsmbclient must be there; the network stands for it.
    if (!client_) client_ = platform::SmbClient::Open(options_);
    if (!client_) return nullptr;
    entries.push_back(NetworkResource{kDisplayNetwork, true, kNetworkName, {}, kNetworkName, "smb://"});
    return std::make_unique<ListedEnumeration>(std::move(entries));
  }
  // A child can be opened only after the top has opened the client, and only if it carries a
  // locator.
  if (!client_ || container->locator.empty()) return nullptr;
  std::vector<platform::SmbEntry> listed;
  if (!client_->List(container->locator, listed)) return nullptr;
  for (const platform::SmbEntry& e : listed) {
    if (e.name.empty()) continue;
    NetworkResource r;
    r.provider = kNetworkName;
    if (e.type == platform::SmbEntry::kWorkgroup && container->display_type == kDisplayNetwork) {
      r.display_type = kDisplayDomain;
      r.container = true;
      r.remote_name = ToBoundaryName(e.name, page_);
      r.locator = SmbUrl(e.name);
    } else if (e.type == platform::SmbEntry::kServer && container->display_type == kDisplayDomain) {
      r.display_type = kDisplayServer;
      r.container = true;
      // Server names get two leading backslashes in the recorded name, while the locator uses the
      // bare name.
      r.remote_name = "\\\\" + ToBoundaryName(e.name, page_);
      r.comment = ToBoundaryName(e.comment, page_);
      r.locator = SmbUrl(e.name);
    } else {
      continue;
    }
    entries.push_back(std::move(r));
  }
  return std::make_unique<ListedEnumeration>(std::move(entries));
}

}  // namespace fnk::sa
