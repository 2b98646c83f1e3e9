#pragma once
// Numbers that a host sets in the environment, read when a transport is
// created.
#include <cstdint>

namespace transport {

// The environment variable `name` as a number from 1 to `max` (decimal
// digits only); `fallback` when it is unset or anything else.
std::uint64_t NumberSetting(const char* name, std::uint64_t max, std::uint64_t fallback);

}  // namespace transport
