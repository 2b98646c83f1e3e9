/*
 * Reads the forest's domains and trusts through a session on the default domain and builds them
 * into a tree. GetDomains runs under one CallDeadline taken from the provider. It finds the
 * partitions container by trying the default naming context and then each shorter suffix of it,
 * and keeps the crossRef rows that have bit 2 of systemFlags set. It then reads the trustedDomain
 * objects under CN=System, with partitions and trusts together capped at kMaxDomains. A failure
 * sets last_code_ and last_error_. Flatten lists a tree depth-first.
 */
#include "fnk/directory/domain_tree_browser.hpp"

#include <charconv>
#include <memory>

#include "fnk/directory/call_deadline.hpp"
#include "fnk/directory/filter_escape.hpp"

namespace fnk::directory {
namespace {

std::string First(const Entry& row, const char* name) {
  const Column* c = row.Find(name);
  return c && !c->values.empty() ? c->values.front() : std::string();
}

long long Number(const Entry& row, const char* name) {
  const std::string text = First(row, name);
  long long value = 0;
  // A missing or unreadable value gives 0, because from_chars leaves value untouched when it
  // fails.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The candidate forest roots of a domain: its own naming context, then
// each shorter one made of its trailing DC= components.
std::vector<std::string> ForestRootCandidates(const std::string& naming_context) {
  // Suffixes are taken from any kind of component: "DC=a,DC=b,DC=c" gives itself, then
  // "DC=b,DC=c", then "DC=c".
  std::vector<std::string> parts = SplitDn(naming_context), out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string nc;
    for (std::size_t k = i; k < parts.size(); ++k) nc += (nc.empty() ? "" : ",") + parts[k];
    out.push_back(nc);
  }
  return out;
}

constexpr const char kTooManyDomains[] = "more domains than a tree is built of";

}  // namespace

bool DomainTreeBrowser::Fail(int code, std::string error) {
  last_code_ = code;
  last_error_ = std::move(error);
  return false;
}

bool DomainTreeBrowser::GetDomains(std::vector<DomainDescription>& roots) {
  roots.clear();
  last_code_ = 0;
  last_error_.clear();
  // The deadline object lives for the whole call, so every search below runs under it.
  CallDeadline deadline(provider_.DeadlineMs());
  std::unique_ptr<DirectorySession> session = provider_.OpenDefaultDomain();
  if (!session) return Fail(kServerDown, provider_.LastError());

  std::vector<PartitionRow> partitions;
  std::string forest_root;
  for (const std::string& candidate : ForestRootCandidates(session->NamingContext())) {
    SearchRequest request;
    request.base = "CN=Partitions,CN=Configuration," + candidate;
    request.filter = "(objectClass=crossRef)";
    request.attributes = {"dnsRoot", "nCName", "nETBIOSName", "systemFlags", "trustParent"};
    request.page_size = 1000;
    auto cursor = session->Search(request);
    if (!cursor) return Fail(kOperationsError, "the partitions container cannot be searched");
    Entry row;
    bool any = false;
    while (cursor->Next(row)) {
      any = true;
      // A row without bit 2 is skipped but still counts as found when the forest root is chosen.
      if ((Number(row, "systemFlags") & 2) == 0) continue;
      // The cap is checked before each row is added, so at most kMaxDomains partitions are kept.
      if (partitions.size() == kMaxDomains) return Fail(kSizeLimitExceeded, kTooManyDomains);
      partitions.push_back({row.dn, First(row, "dnsRoot"), First(row, "nCName"), First(row, "nETBIOSName"),
                            First(row, "trustParent")});
    }
    if (cursor->Failed()) return Fail(kOperationsError, cursor->ErrorText());
    // The first candidate that has any crossRef row is taken as the forest root. If none has one,
    // forest_root stays empty and no partitions are kept.
    if (any) {
      forest_root = candidate;
      break;
    }
  }

  std::vector<TrustRow> trusts;
  SearchRequest request;
  request.base = "CN=System," + session->NamingContext();
  request.filter = "(objectClass=trustedDomain)";
  request.attributes = {"trustPartner", "flatName", "trustType", "trustAttributes"};
  request.page_size = 1000;
  auto cursor = session->Search(request);
  if (!cursor) return Fail(kOperationsError, "the trusts cannot be searched");
  Entry row;
  while (cursor->Next(row)) {
    if (Number(row, "trustType") != 2 || (Number(row, "trustAttributes") & 0x20) != 0) continue;
    if (First(row, "trustPartner").empty()) continue;
    // The cap counts partitions and trusts together.
    if (partitions.size() + trusts.size() == kMaxDomains) return Fail(kSizeLimitExceeded, kTooManyDomains);
    trusts.push_back({First(row, "trustPartner"), First(row, "flatName")});
  }
  if (cursor->Failed()) return Fail(kOperationsError, cursor->ErrorText());

  roots = BuildDomainTree(partitions, forest_root, trusts);
  return true;
}

std::vector<const DomainDescription*> Flatten(const std::vector<DomainDescription>& roots) {
  std::vector<const DomainDescription*> out;
  std::vector<const DomainDescription*> stack;
  // Roots and children are pushed in reverse, so the output is pre-order: each parent before its
  // children, and siblings in their stored order.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const DomainDescription* d = stack.back();
    stack.pop_back();
    out.push_back(d);
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

}  // namespace fnk::directory
