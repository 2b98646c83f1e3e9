#include "legacy/user_name_filter.hpp"

#include "fnk/directory/filter_escape.hpp"

namespace fnk::tools {

std::string UserNameFilter(std::string_view name) {
  std::string filter = "(&(objectCategory=person)(objectClass=user)(cn=" + directory::EscapeFilterValue(name) + "))";
  return filter.size() > 259 ? std::string() : filter;
}

}  // namespace fnk::tools
