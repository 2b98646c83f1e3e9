#pragma once
// The search filter of one user, by common name or by SID. Empty when it
// does not fit in 259 UTF-16 units (such a user is not searched).
#include <string>
#include <string_view>

namespace fnk::tools {

// name: UTF-8; written as RFC 4515 prescribes for filter values.
std::string UserFilterByName(std::string_view name);
// escaped_sid: "\XX" per byte.
std::string UserFilterBySid(std::string_view escaped_sid);

// Every byte as "\" and two upper-case hexadecimal digits.
std::string EscapeSidBytes(std::string_view sid);

}  // namespace fnk::tools
