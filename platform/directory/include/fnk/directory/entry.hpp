#pragma once
// One object of a search: its distinguished name as the server wrote it
// (RFC 4514, escapes kept) and the columns that were asked for and found.
#include <string>
#include <string_view>
#include <vector>

#include "fnk/directory/ads_type.hpp"

namespace fnk::directory {

struct Column {
  std::string name;                 // the name the caller asked for
  AdsType type = AdsType::Invalid;
  std::vector<std::string> values;  // raw values: UTF-8 texts or octets
};

struct Entry {
  std::string dn;
  std::vector<Column> columns;

  // The column of that attribute (ASCII case-insensitive), or null.
  const Column* Find(std::string_view name) const;
};

}  // namespace fnk::directory
