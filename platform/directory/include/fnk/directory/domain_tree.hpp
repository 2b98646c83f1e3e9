#pragma once
// The domains of the forest and of its trusts as a tree: what the domain
// tree browser reports. Built from the crossRef objects of the partitions
// container and the trustedDomain objects of the default domain.
#include <cstddef>
#include <string>
#include <vector>

namespace fnk::directory {

// A crossRef of a domain (systemFlags bit 2).
struct PartitionRow {
  std::string dn;            // the crossRef's own name
  std::string dns_root;      // dnsRoot
  std::string naming_context;  // nCName
  std::string netbios_name;  // nETBIOSName
  std::string trust_parent;  // trustParent: the parent domain's crossRef
};

// An uplevel trust outside the forest.
struct TrustRow {
  std::string partner;    // trustPartner (DNS name)
  std::string flat_name;  // flatName
};

// The most domains (crossRefs and trusts together) a tree is built of.
inline constexpr std::size_t kMaxDomains = 10000;

// One domain and the domains below it. A tree may be as deep as it has
// domains: nothing that walks, moves or frees one recurses, and it cannot
// be copied (a copy would).
struct DomainDescription {
  std::string name;            // DNS name
  std::string naming_context;  // DC=...
  std::string flat_name;       // the NetBIOS name the directory keeps
  std::vector<DomainDescription> children;

  DomainDescription() = default;
  DomainDescription(DomainDescription&&) noexcept = default;
  DomainDescription& operator=(DomainDescription&&) noexcept = default;
  DomainDescription(const DomainDescription&) = delete;
  DomainDescription& operator=(const DomainDescription&) = delete;
  ~DomainDescription();
};

// Roots in order: the forest root (naming context forest_root_nc) first,
// the other roots and every list of children by DNS name, then the trusts
// by name, each a root. Each row appears once, below its parent; a
// trustParent that names no row or loops makes its row a root.
std::vector<DomainDescription> BuildDomainTree(const std::vector<PartitionRow>& partitions,
                                               const std::string& forest_root_nc,
                                               const std::vector<TrustRow>& trusts);

// corp.example.test -> DC=corp,DC=example,DC=test
std::string NamingContextFromDnsName(const std::string& dns_name);

// DC=corp,DC=example,DC=test -> corp.example.test (other components passed over)
std::string DnsNameFromNamingContext(const std::string& naming_context);

}  // namespace fnk::directory
