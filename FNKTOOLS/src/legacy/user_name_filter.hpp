#pragma once
// The search filter of a user by common name.
#include <string>
#include <string_view>

namespace fnk::tools {

// The name escaped as a filter value; empty when the filter would be
// longer than 259 characters.
std::string UserNameFilter(std::string_view name);

}  // namespace fnk::tools
