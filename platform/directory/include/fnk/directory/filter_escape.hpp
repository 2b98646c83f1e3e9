#pragma once
// Values in search filters (RFC 4515) and names in distinguished names.
#include <string>
#include <string_view>
#include <vector>

namespace fnk::directory {

// "*", "(", ")", "\" and NUL become "\2a", "\28", "\29", "\5c", "\00".
std::string EscapeFilterValue(std::string_view value);

// Every byte as "\xx" (binary values such as SIDs and GUIDs).
std::string EscapeFilterBytes(std::string_view bytes);

// The relative names of an RFC 4514 distinguished name, split at the commas
// that are not escaped; escapes stay as they are.
std::vector<std::string> SplitDn(std::string_view dn);

}  // namespace fnk::directory
