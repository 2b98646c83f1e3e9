#pragma once
// The table of recorded network resources: 5000 records of four texts of
// fixed width, and an index that finds a record by name, type and parent
// with letter case ignored.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fnk/platform/codepage.hpp"

namespace fnk::sa {

inline constexpr std::size_t kNodeTableSize = 5000;
inline constexpr std::size_t kFieldCharacters = 49;
inline constexpr std::size_t kNameCharacters = 30;

// A text of at most 49 characters (in any code page), zero-padded.
class NodeField {
 public:
  void Set(std::string_view text, std::size_t characters, platform::CodePage page);
  std::string_view View() const { return std::string_view(text_.data()); }

 private:
  std::array<char, kFieldCharacters * 4 + 1> text_{};
};

struct NetworkNodeRecord {
  NodeField name;
  char type[2] = {0, 0};
  NodeField parent;
  NodeField comment;
};

class NetworkNodeTable {
 public:
  explicit NetworkNodeTable(platform::CodePage page) : page_(page) {}

  void Clear();
  // -1 when empty.
  int LastIndex() const { return last_index_; }
  bool Full() const { return last_index_ + 1 >= static_cast<int>(kNodeTableSize); }
  const NetworkNodeRecord& At(int index) const { return records_[static_cast<std::size_t>(index)]; }

  bool IsKnown(const NetworkNodeRecord& candidate) const;
  // False when the table is full (nothing stored).
  bool Append(const NetworkNodeRecord& candidate);
  platform::CodePage Page() const { return page_; }

 private:
  std::string Key(const NetworkNodeRecord& record) const;

  platform::CodePage page_;
  std::array<NetworkNodeRecord, kNodeTableSize> records_{};
  int last_index_ = -1;
  std::unordered_set<std::string> known_;
};

}  // namespace fnk::sa
