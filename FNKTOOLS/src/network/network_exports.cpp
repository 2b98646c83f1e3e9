// The network and current-user exports.
#include "fnktools.h"

#include <cstring>
#include <string>

#include "core/export_guard.hpp"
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
#include "fnk/platform/boundary_text.hpp"

namespace fnk::tools {
namespace {

using platform::FromBoundary;
using platform::ToBoundary;

constexpr std::size_t kUserBufferSize = 260;  // the caller's name buffers
constexpr std::size_t kFlagBufferSize = 2;    // "1" or "0" and the NUL

// Without a tools context, the code page is read from the environment on each call.
platform::CodePage Page() {
  return g_ToolsContext ? g_ToolsContext->CodePage() : platform::CodePageFromEnvironment();
}

// Read from the environment once per process and reused by every later call.
const directory::LdapSettings& Settings() {
  static const directory::LdapSettings settings = directory::LdapSettings::FromEnvironment();
  return settings;
}

std::string Argument(const char* text) { return text ? text : ""; }

// The input check runs on the caller's thread before any worker starts. A refused text answers
// empty without starting one.
std::string Lookup(LookupFunction lookup, bool (*accepts)(const std::string&), const char* text) {
  std::string input = Argument(text);
  if (!accepts(input)) return "";
  return ToBoundary(RunBoundedLookup(lookup, input), Page());
}

// Clears the caller's text (within its size) and copies the value in, cut
// to the size less one.
void Fill(char* buffer, std::size_t size, const std::string& value) {
  if (!buffer) return;
  // Clears only the bytes up to the buffer's current NUL, at most size of them, so the buffer must
  // already hold a terminated text or have size bytes.
  std::memset(buffer, 0, strnlen(buffer, size));
  // In UTF-8 the cut goes through CutUtf8Bytes with room for size less one bytes. Other pages cut
  // at exactly that count: with size 260, a 300-byte name keeps 259 bytes.
  std::string_view cut = Page() == platform::CodePage::Utf8 ? platform::CutUtf8Bytes(value, size - 1)
                                                            : std::string_view(value).substr(0, size - 1);
  std::memcpy(buffer, cut.data(), cut.size());
  buffer[cut.size()] = '\0';
}

std::string UserInDomainAnswer() {
  // Without a tools context there is no directory to ask, so the answer is "0".
  if (!g_ToolsContext) return "0";
  return GetDomainShortName(g_ToolsContext->Directory()).empty() ? "0" : "1";
}

std::string CurrentUserSid() {
  if (!g_ToolsContext) return LocalUser().sid;
  return CurrentUser(g_ToolsContext->Directory(), Settings()).sid;
}

void CurrentUserParams(char* computer, char* user, char* domain, char* in_domain) {
  // All four buffers are cleared first, so a buffer that is not filled later stays empty.
  for (char* buffer : {computer, user, domain}) Fill(buffer, kUserBufferSize, "");
  Fill(in_domain, kFlagBufferSize, "");
  Fill(computer, kUserBufferSize, ToBoundary(ComputerName(), Page()));
  UserIdentity identity = g_ToolsContext ? CurrentUser(g_ToolsContext->Directory(), Settings()) : LocalUser();
  Fill(user, kUserBufferSize, ToBoundary(identity.account, Page()));
  Fill(domain, kUserBufferSize, ToBoundary(identity.domain, Page()));
  // A readable root object alone sets the flag and keeps the domain that CurrentUser gave.
  if (g_ToolsContext && IsRootDseAvailable(g_ToolsContext->Directory())) {
    Fill(in_domain, kFlagBufferSize, "1");
    return;
  }
  std::string short_name = g_ToolsContext ? GetDomainShortName(g_ToolsContext->Directory()) : "";
  if (!short_name.empty()) {
    // Replaces the domain field; a local user then shows the domain's short name instead of the
    // computer name.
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
  // Each text export returns a result buffer through ExportText; the net exports here all use
  // ResultNet.
  return ExportText(ResultNet(), [] { return CollectAdapterAddresses(); });
}

const char* GetIP4FromIP6(const char* ipv6) {
  return ExportText(ResultNet(), [&] { return Lookup(IP4FromIP6, IsIP4FromIP6Input, ipv6); });
}

const char* GetNetNameByIP(const char* address) {
  return ExportText(ResultNet(), [&] { return Lookup(NetNameByIP, IsNetNameInput, address); });
}

int TestDfsShare(const char* path) {
  // The path is converted from the caller's code page before the UTF-8 parse, and the fallback 1
  // matches the failure answer.
  return GuardedExport([&] { return TestDfsShareWorker(FromBoundary(Argument(path), Page())); }, [] { return 1; });
}

int ip_valid(const char* address) {
  // The raw text goes straight to inet_addr, with no code-page conversion.
  return GuardedExport([&] { return IsValidIPv4(address); }, [] { return 0; });
}

const char* get_binary_ip_as_text(const char* address) {
  // Both IPv4 text exports share ResultIpText, so each call overwrites the previous answer.
  return ExportText(ResultIpText(), [&] { return IPv4ToDecimalText(address); });
}

const char* get_subnet_from_ip_as_text(const char* address, const char* mask) {
  return ExportText(ResultIpText(), [&] { return SubnetFromIPAndMask(address, mask); });
}

const char* UserInDomain(void) {
  return ExportText(ResultNet(), [] { return UserInDomainAnswer(); });
}

const char* GetCurrentUserSID(void) {
  return ExportText(ResultNet(), [] { return CurrentUserSid(); });
}

void GetCurrentUserParams(char* computer, char* user, char* domain, char* in_domain) {
  GuardedExport([&] { CurrentUserParams(computer, user, domain, in_domain); }, [] {});
}

}  // extern "C"
