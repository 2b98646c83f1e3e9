#pragma once
// Texts at the library's boundary (export arguments, results, result files)
// are in the configured 8-bit code page; the directory speaks UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

#include "fnk/platform/codepage.hpp"

namespace fnk::tools {

// UTF-8 to the boundary code page; a character it cannot hold becomes "?".
std::string ToBoundary(std::string_view utf8, platform::CodePage page);

// Boundary text to UTF-8.
std::string FromBoundary(std::string_view text, platform::CodePage page);

// The first `count` characters of a UTF-8 text (a sequence is never split).
std::string FirstCharacters(std::string_view utf8, std::size_t count);

}  // namespace fnk::tools
