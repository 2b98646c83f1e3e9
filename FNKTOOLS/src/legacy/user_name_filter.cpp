/*
 * Builds an escaped user filter on cn and refuses it when it would pass 259 UTF-16 units.
 */
#include "legacy/user_name_filter.hpp"

#include "fnk/directory/filter_escape.hpp"

namespace fnk::tools {

std::string UserNameFilter(std::string_view name) {
  std::string filter = "(&(objectCategory=person)(objectClass=user)(cn=" + directory::EscapeFilterValue(name) + "))";
  std::size_t units = 0;  // UTF-16 units
  // Every non-continuation byte starts a character, and a lead byte of 0xF0 or above adds a second
  // unit for the surrogate pair.
  for (unsigned char c : filter) units += ((c & 0xC0) != 0x80 ? 1 : 0) + (c >= 0xF0 ? 1 : 0);
  return units > 259 ? std::string() : filter;
}

}  // namespace fnk::tools
