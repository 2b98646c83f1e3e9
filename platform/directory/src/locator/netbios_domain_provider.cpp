/*
 * Wraps another provider so that Open also accepts a NetBIOS domain name. A name without a dot is
 * looked up among the flat names of the forest's domains and trusts, and the matching DNS name is
 * opened. Other names are passed through unchanged. The wrapper's own error text, guarded by
 * mutex_, takes precedence over the inner provider's.
 */
#include "fnk/directory/netbios_domain_provider.hpp"

#include "fnk/directory/domain_tree_browser.hpp"
#include "fnk/platform/ascii.hpp"

namespace fnk::directory {

std::string DnsNameOfNetbiosName(DirectoryProvider& provider, const std::string& netbios_name) {
  // Any failure, including a failed domain read, gives an empty result and no error text.
  if (netbios_name.empty()) return {};
  DomainTreeBrowser browser(provider);
  std::vector<DomainDescription> roots;
  if (!browser.GetDomains(roots)) return {};
  const std::string key = platform::AsciiUpper(netbios_name);
  for (const DomainDescription* d : Flatten(roots)) {
    std::string flat;
    for (char c : d->flat_name) {
      // Backslashes are dropped before the flat name is compared, ASCII-case-insensitively, with
      // the key.
      if (c != '\\') flat += c;
    }
    if (!flat.empty() && platform::AsciiUpper(flat) == key) return d->name;
  }
  return {};
}

std::string NetbiosDomainProvider::LastError() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The wrapper's own error takes precedence; the lock is released before the inner provider is
    // asked.
    if (!last_error_.empty()) return last_error_;
  }
  return inner_->LastError();
}

void NetbiosDomainProvider::SetLastError(std::string error) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_error_ = std::move(error);
}

std::unique_ptr<DirectorySession> NetbiosDomainProvider::Open(const std::string& domain) {
  // The error is cleared on each Open so that an earlier one does not hide the inner provider's.
  SetLastError({});
  // An empty name or a dotted name is passed through unchanged.
  if (domain.empty() || domain.find('.') != std::string::npos) return inner_->Open(domain);
  const std::string dns_name = DnsNameOfNetbiosName(*inner_, domain);
  if (!dns_name.empty()) return inner_->Open(dns_name);
  // No domain of the forest or its trusts has that NetBIOS name: it may be
  // a DNS name of one label.
  std::unique_ptr<DirectorySession> session = inner_->Open(domain);
  if (!session) SetLastError("no domain has the NetBIOS name " + domain + "; " + inner_->LastError());
  return session;
}

}  // namespace fnk::directory
