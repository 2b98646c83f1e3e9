#pragma once
// The published Base64 encoding (RFC 4648), in lines for MIME bodies.
#include <string>
#include <string_view>

namespace fnk::sa {

// Base64 of the data, CR LF after every 76 characters and after the last line.
std::string Base64Lines(std::string_view data);

// Base64 of the data in one piece, no line breaks.
std::string Base64(std::string_view data);

}  // namespace fnk::sa
