#pragma once
// Texts at the libraries' boundaries (export arguments, results, result and
// trace files) are in the configured 8-bit code page; the directory, the
// network and the file system speak UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

#include "fnk/platform/codepage.hpp"

namespace fnk::platform {

// UTF-8 to the boundary code page. Each ill-formed UTF-8 sequence becomes
// one "?" (in either code page), and so does each character that the code
// page cannot hold; every other byte is kept.
std::string ToBoundary(std::string_view utf8, CodePage page);

// Boundary text to UTF-8.
std::string FromBoundary(std::string_view text, CodePage page);

// The first `count` characters of a UTF-8 text (a sequence is never split).
std::string FirstCharacters(std::string_view utf8, std::size_t count);

}  // namespace fnk::platform
