/*
 * Stores fixed-width records and keeps a set of case-folded keys beside them, so IsKnown finds
 * duplicates without scanning the array.
 */
#include "resources/node_table.hpp"

#include <cstring>

#include "fnk/platform/case_fold.hpp"

namespace fnk::sa {

void NodeField::Set(std::string_view text, std::size_t characters, platform::CodePage page) {
  if (characters > kFieldCharacters) characters = kFieldCharacters;
  const std::string_view cut = platform::CutCharacters(text, characters, page);
  text_.fill('\0');
  // At most 196 bytes are copied, so the last byte stays NUL and View ends inside the buffer.
  const std::size_t length = cut.size() < text_.size() - 1 ? cut.size() : text_.size() - 1;
  std::memcpy(text_.data(), cut.data(), length);
}

void NetworkNodeTable::Clear() {
  // Old records stay in the array; they become unreachable once the index and the key set are
  // reset.
  last_index_ = -1;
  known_.clear();
}

std::string NetworkNodeTable::Key(const NetworkNodeRecord& record) const {
  std::string key = platform::FoldCase(record.name.View(), page_);
  // NUL separators keep the fields apart; the comment is not in the key, so records differing only
  // in comment count as the same.
  key += '\0';
  key += record.type[0];
  key += '\0';
  key += platform::FoldCase(record.parent.View(), page_);
  return key;
}

bool NetworkNodeTable::IsKnown(const NetworkNodeRecord& candidate) const {
  return known_.count(Key(candidate)) != 0;
}

bool NetworkNodeTable::Append(const NetworkNodeRecord& candidate) {
  if (Full()) return false;
  records_[static_cast<std::size_t>(++last_index_)] = candidate;
  known_.insert(Key(candidate));
  return true;
}

}  // namespace fnk::sa
