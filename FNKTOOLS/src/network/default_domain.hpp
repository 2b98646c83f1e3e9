#pragma once
// The computer's default domain during one call: its search object is
// opened at most once (one connection, one bind) and serves both the domain
// check and the reads that follow it.
#include <memory>
#include <string>

#include "fnk/directory/directory_provider.hpp"

namespace fnk::tools {

class DefaultDomain {
 public:
  explicit DefaultDomain(directory::DirectoryProvider& provider) : provider_(provider) {}

  // The default domain's search object; null when it cannot be opened.
  directory::DirectorySession* Session();
  // FNKTOOLS_NETBIOS_DOMAIN when it is set and not empty; otherwise the
  // nETBIOSName of the default domain's crossRef object; empty when
  // neither gives a name.
  const std::string& ShortName();

 private:
  directory::DirectoryProvider& provider_;
  bool opened_ = false;
  std::unique_ptr<directory::DirectorySession> session_;
  bool named_ = false;
  std::string short_name_;
};

}  // namespace fnk::tools
