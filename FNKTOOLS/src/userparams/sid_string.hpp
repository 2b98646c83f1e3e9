#pragma once
// String SIDs "S-1-<authority>-<sub>-..." to their byte form (revision 1,
// 6-byte big-endian authority, 32-bit little-endian sub-authorities). The
// authority is decimal (at most 32 bits) or "0x" and up to 12 hexadecimal
// digits; at most 15 sub-authorities, each decimal and at most 32 bits.
// SDDL aliases ("BA", "WD", ...) are not SIDs here.
#include <optional>
#include <string>
#include <string_view>

namespace fnk::tools {

std::optional<std::string> ParseStringSid(std::string_view text);

}  // namespace fnk::tools
