#pragma once
// The readable path of a node from its cleaned distinguished name: the
// names of its CN= and OU= components from the outermost down to the node,
// joined with " / ", without the domain.
#include <string>
#include <string_view>

namespace fnk::tools {

// At most kMaxPathNames names are taken.
inline constexpr std::size_t kMaxPathNames = 1000;

std::string NodePathOfDn(std::string_view dn);

}  // namespace fnk::tools
