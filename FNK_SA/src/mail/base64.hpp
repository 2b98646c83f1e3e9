#pragma once
// The published Base64 encoding (RFC 4648).
#include <string>
#include <string_view>

namespace fnk::sa {

// Base64 of the data in one piece, no line breaks.
std::string Base64(std::string_view data);
// The same, appended to out.
void AppendBase64(std::string_view data, std::string& out);

}  // namespace fnk::sa
