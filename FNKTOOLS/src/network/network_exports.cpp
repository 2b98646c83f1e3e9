// The network and current-user exports.
#include "fnktools.h"

#include <cstring>
#include <string>

#include "core/library_main.hpp"
#include "core/result_buffer.hpp"
#include "core/tools_context.hpp"
#include "network/adapter_addresses.hpp"
#include "network/current_user.hpp"
#include "network/dfs_share.hpp"
#include "network/domain_membership.hpp"
#include "network/host_lookup.hpp"
#include "network/ipv4_text.hpp"
#include "network/lookup_worker.hpp"
#include "text/boundary_text.hpp"

namespace fnk::tools {
namespace {

constexpr std::size_t kUserBufferSize = 260;  // the caller's name buffers
constexpr std::size_t kFlagBufferSize = 2;    // "1" or "0" and the NUL

platform::CodePage Page() {
  return g_ToolsContext ? g_ToolsContext->CodePage() : platform::CodePageFromEnvironment();
}

const directory::LdapSettings& Settings() {
  static const directory::LdapSettings settings = directory::LdapSettings::FromEnvironment();
  return settings;
}

std::string Argument(const char* text) { return text ? text : ""; }

std::string Lookup(LookupFunction lookup, bool (*accepts)(const std::string&), const char* text) {
  std::string input = Argument(text);
  if (!accepts(input)) return "";
  return ToBoundary(RunBoundedLookup(lookup, input), Page());
}

// Clears the caller's text (within its size) and copies the value in, cut
// to the size less one.
void Fill(char* buffer, std::size_t size, const std::string& value) {
  if (!buffer) return;
  std::memset(buffer, 0, strnlen(buffer, size));
  std::string_view cut = Page() == platform::CodePage::Utf8 ? platform::CutUtf8Bytes(value, size - 1)
                                                            : std::string_view(value).substr(0, size - 1);
  std::memcpy(buffer, cut.data(), cut.size());
  buffer[cut.size()] = '\0';
}

std::string UserInDomainAnswer() {
  if (!g_ToolsContext) return "0";
  return GetDomainShortName(g_ToolsContext->Directory()).empty() ? "0" : "1";
}

std::string CurrentUserSid() {
  if (!g_ToolsContext) return LocalUser().sid;
  return CurrentUser(g_ToolsContext->Directory(), Settings()).sid;
}

void CurrentUserParams(char* computer, char* user, char* domain, char* in_domain) {
  for (char* buffer : {computer, user, domain}) Fill(buffer, kUserBufferSize, "");
  Fill(in_domain, kFlagBufferSize, "");
  Fill(computer, kUserBufferSize, ToBoundary(ComputerName(), Page()));
  UserIdentity identity = g_ToolsContext ? CurrentUser(g_ToolsContext->Directory(), Settings()) : LocalUser();
  Fill(user, kUserBufferSize, ToBoundary(identity.account, Page()));
  Fill(domain, kUserBufferSize, ToBoundary(identity.domain, Page()));
  if (g_ToolsContext && IsRootDseAvailable(g_ToolsContext->Directory())) {
    Fill(in_domain, kFlagBufferSize, "1");
    return;
  }
  std::string short_name = g_ToolsContext ? GetDomainShortName(g_ToolsContext->Directory()) : "";
  if (!short_name.empty()) {
    Fill(domain, kUserBufferSize, ToBoundary(short_name, Page()));
    Fill(in_domain, kFlagBufferSize, "1");
  } else {
    Fill(in_domain, kFlagBufferSize, "0");
  }
}

}  // namespace
}  // namespace fnk::tools

using namespace fnk::tools;

extern "C" {

const char* GetIpAddrs(void) {
  try {
    return ResultNet().Set(CollectAdapterAddresses());
  } catch (...) {
    return ResultNet().Set("");
  }
}

const char* GetIP4FromIP6(const char* ipv6) {
  try {
    return ResultNet().Set(Lookup(IP4FromIP6, IsIP4FromIP6Input, ipv6));
  } catch (...) {
    return ResultNet().Set("");
  }
}

const char* GetNetNameByIP(const char* address) {
  try {
    return ResultNet().Set(Lookup(NetNameByIP, IsNetNameInput, address));
  } catch (...) {
    return ResultNet().Set("");
  }
}

int TestDfsShare(const char* path) {
  try {
    return TestDfsShareWorker(FromBoundary(Argument(path), Page()));
  } catch (...) {
    return 1;
  }
}

int ip_valid(const char* address) { return IsValidIPv4(address); }

const char* get_binary_ip_as_text(const char* address) {
  try {
    return ResultIpText().Set(IPv4ToDecimalText(address));
  } catch (...) {
    return ResultIpText().Set("");
  }
}

const char* get_subnet_from_ip_as_text(const char* address, const char* mask) {
  try {
    return ResultIpText().Set(SubnetFromIPAndMask(address, mask));
  } catch (...) {
    return ResultIpText().Set("");
  }
}

const char* UserInDomain(void) {
  try {
    return ResultNet().Set(UserInDomainAnswer());
  } catch (...) {
    return ResultNet().Set("0");
  }
}

const char* GetCurrentUserSID(void) {
  try {
    return ResultNet().Set(CurrentUserSid());
  } catch (...) {
    return ResultNet().Set("");
  }
}

void GetCurrentUserParams(char* computer, char* user, char* domain, char* in_domain) {
  try {
    CurrentUserParams(computer, user, domain, in_domain);
  } catch (...) {
  }
}

}  // extern "C"
