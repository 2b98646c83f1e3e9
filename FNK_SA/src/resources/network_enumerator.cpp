#include "resources/network_enumerator.hpp"

namespace fnk::sa {

// The fixed part: scope, type, display type, usage and four text pointers of
// a 32-bit resource record.
std::size_t EntrySize(const NetworkResource& resource) {
  return 32 + 1 + resource.remote_name.size() + 1 + resource.comment.size() + 1 + resource.provider.size() + 1;
}

ResourceEnumeration::Result ListedEnumeration::Next(std::size_t budget, std::vector<NetworkResource>& entries) {
  entries.clear();
  if (next_ >= entries_.size()) return Result::kNoMore;
  std::size_t used = 0;
  while (next_ < entries_.size() && used + EntrySize(entries_[next_]) <= budget) {
    used += EntrySize(entries_[next_]);
    entries.push_back(entries_[next_++]);
  }
  return entries.empty() ? Result::kMoreData : Result::kOk;
}

bool ListedEnumeration::Skip() {
  if (next_ >= entries_.size()) return false;
  ++next_;
  return true;
}

}  // namespace fnk::sa
