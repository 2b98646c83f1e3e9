#pragma once
// The domain tree browser: the domains of the computer's forest (crossRef
// objects with systemFlags bit 2 under CN=Partitions of the configuration
// naming context, parent = trustParent), then the uplevel trusts of the
// default domain that lie outside the forest (trustedDomain objects in
// CN=System with trustType 2 and trustAttributes bit 0x20 clear).
#include <string>
#include <vector>

#include "fnk/directory/directory_provider.hpp"
#include "fnk/directory/domain_tree.hpp"

namespace fnk::directory {

class DomainTreeBrowser {
 public:
  // LDAP result codes of a failed browse.
  static constexpr int kServerDown = 81;      // the default domain does not open
  static constexpr int kOperationsError = 1;  // a search ended on an error
  static constexpr int kSizeLimitExceeded = 4;  // more than kMaxDomains domains

  explicit DomainTreeBrowser(DirectoryProvider& provider) : provider_(provider) {}

  // False when a read failed or there are more than kMaxDomains domains;
  // an empty forest is a success without roots.
  bool GetDomains(std::vector<DomainDescription>& roots);
  int LastCode() const { return last_code_; }
  const std::string& LastError() const { return last_error_; }

 private:
  bool Fail(int code, std::string error);

  DirectoryProvider& provider_;
  int last_code_ = 0;
  std::string last_error_;
};

// Every domain of the tree, parents before children.
std::vector<const DomainDescription*> Flatten(const std::vector<DomainDescription>& roots);

}  // namespace fnk::directory
