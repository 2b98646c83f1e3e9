/*
 * Reads one numeric environment setting and returns the fallback when the variable is absent, is
 * rejected by ParseDigits against max, or parses as zero.
 */
#include "frame/settings.hpp"

#include <cstdlib>

#include <fnk/platform/number_format.hpp>

namespace transport {

std::uint64_t NumberSetting(const char* name, std::uint64_t max, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  std::uint64_t value = 0;
  if (text == nullptr || !fnk::platform::ParseDigits(text, max, value) || value == 0) return fallback;
  return value;
}

}  // namespace transport
