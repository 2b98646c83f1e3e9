#pragma once
// The working folder of the update program.
#include <string>

namespace fnk::fnkri {

// Bytes of the folder buffer, the terminating zero included.
constexpr std::size_t kUpdateDirectorySize = 260;

// The program path up to and including its last "/" ("" without one). False
// when that folder part does not fit the buffer (more than 259 bytes).
bool UpdateDirectoryOf(const std::string& program, std::string& folder);

}  // namespace fnk::fnkri
