/*
 * Builds the user search filters by cn or by escaped SID. Any filter longer than 259 UTF-16 units
 * comes back empty, and the caller then skips that user.
 */
#include "userparams/user_filter.hpp"

#include "fnk/directory/filter_escape.hpp"

namespace fnk::tools {
namespace {

constexpr std::size_t kMaxFilterUnits = 259;

// UTF-16 units of a UTF-8 text.
std::size_t Utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    // Each byte that is not a continuation byte starts one unit; a four-byte lead adds one more
    // for its surrogate pair.
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

std::string Fit(std::string filter) { return Utf16Units(filter) <= kMaxFilterUnits ? filter : std::string(); }

}  // namespace

std::string UserFilterByName(std::string_view name) {
  // The name is escaped before counting, so each '*', '(' , ')' or '\' costs three units.
  return Fit("(&(objectCategory=person)(objectClass=user)(cn=" + directory::EscapeFilterValue(name) + "))");
}

std::string UserFilterBySid(std::string_view escaped_sid) {
  return Fit("(&(objectCategory=person)(objectClass=user)(objectsid=" + std::string(escaped_sid) + "))");
}

std::string EscapeSidBytes(std::string_view sid) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : sid) {
    out += '\\';
    out += kHex[c >> 4];
    // High nibble, then low, in upper case: byte 0xAB gives "\AB".
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace fnk::tools
