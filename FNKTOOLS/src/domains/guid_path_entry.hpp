#pragma once
// A row of the parent-GUID cache: an upper-case distinguished name and the
// GUID text of that object.
#include <string>

namespace fnk::tools {

struct GuidPathEntry {
  std::string distinguished_name;
  std::string guid_text;
};

}  // namespace fnk::tools
