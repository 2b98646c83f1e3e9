#pragma once
// A worker's id as the host writes it: read like strtol with base 10 on a
// 32-bit long (leading white space and a sign allowed, digits up to the
// first other character, clamped to the 32-bit range, no digits gives 0),
// then taken as an unsigned 32-bit number.
#include <cstdint>
#include <string_view>

namespace fnk::tools {

std::uint32_t ReadThreadId(std::string_view text);

}  // namespace fnk::tools
