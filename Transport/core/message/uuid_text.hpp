#pragma once
// Random (version 4) UUIDs from the system's random source.
#include <string>

namespace transport {

// 36 characters: lower-case hex digits in groups 8-4-4-4-12.
std::string NewUuidText();

}  // namespace transport
