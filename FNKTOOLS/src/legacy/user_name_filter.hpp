#pragma once
// The search filter of a user by common name.
#include <string>
#include <string_view>

namespace fnk::tools {

// The name (UTF-8) escaped as a filter value; empty when the filter would
// be longer than 259 UTF-16 units.
std::string UserNameFilter(std::string_view name);

}  // namespace fnk::tools
