#pragma once
// The recursive walk over the network: records domains, servers, groups and
// networks that the table does not hold yet, within a pass's limit.
#include <string>

#include "resources/network_enumerator.hpp"
#include "resources/node_table.hpp"

namespace fnk::sa {

inline constexpr std::size_t kEnumerationBudget = 16384;

class NetworkWalk {
 public:
  // Only the low 16 bits of maxNew count, read as signed.
  NetworkWalk(NetworkEnumerator& enumerator, NetworkNodeTable& table, int max_new);

  // Walks from the top with the parent "Root". False when the top cannot be
  // opened or closed.
  bool Run();
  // Resources counted as new in this walk.
  int NewNodeCount() const { return new_count_; }

 private:
  bool Enumerate(const NetworkResource* container, const std::string& parent, unsigned& pass_count, int depth);
  bool IsTerminalServices(const std::string& name) const;

  NetworkEnumerator& enumerator_;
  NetworkNodeTable& table_;
  int max_new_;
  int new_count_ = 0;
  bool stopped_ = false;  // the table is full
  std::string terminal_services_ru_;
  std::string terminal_services_en_;
};

}  // namespace fnk::sa
