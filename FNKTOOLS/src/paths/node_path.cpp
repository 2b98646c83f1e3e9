/*
 * Builds the readable path from a cleaned distinguished name by cutting off the domain part, then
 * reading leading CN= and OU= components up to kMaxPathNames and joining them in reverse order.
 */
#include "paths/node_path.hpp"

#include <vector>

namespace fnk::tools {

std::string NodePathOfDn(std::string_view dn) {
  std::string_view rest = dn;
  const std::size_t domain = dn.find("DC=");
  // A name that starts with "DC=" keeps its whole text; the loop then stops at once and the path
  // is empty.
  if (domain != std::string_view::npos && domain > 0) rest = dn.substr(0, domain);
  std::vector<std::string_view> names;
  while (!rest.empty() && names.size() < kMaxPathNames) {
    // An OU= is taken only once no CN= remains, so "OU=a,CN=b,DC=x" gives an empty path.
    const bool take = rest.compare(0, 3, "CN=") == 0 ||
                      (rest.find("CN=") == std::string_view::npos && rest.compare(0, 3, "OU=") == 0);
    if (!take) break;
    const std::size_t comma = rest.find(',', 3);
    // A last component with no comma after it keeps its name to the end.
    names.push_back(rest.substr(3, comma == std::string_view::npos ? std::string_view::npos : comma - 3));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  std::string path;
  // Reversed, so "CN=Users,OU=Sales,DC=ex" becomes "Sales / Users".
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) path += " / ";
    path += *it;
  }
  return path;
}

}  // namespace fnk::tools
