#pragma once
// The lines of the objects override text, each "{{kind}}{{field}}{{format}}".
#include <string>
#include <string_view>
#include <vector>

namespace fnk::tools {

struct OverrideSection {
  std::string kind, field, format;
};

// The sections of an override text: at most 101 lines, up to the first
// empty one; CR dropped. False when a section lacks its kind, field or
// format, or holds a non-empty fourth item.
bool ParseOverrideSections(std::string_view text, std::vector<OverrideSection>& sections);

}  // namespace fnk::tools
