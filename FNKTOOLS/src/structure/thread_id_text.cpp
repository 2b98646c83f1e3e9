/*
 * Parses a worker id the way strtol would on a 32-bit long, then reinterprets the clamped signed
 * value as an unsigned 32-bit number.
 */
#include "structure/thread_id_text.hpp"

namespace fnk::tools {

std::uint32_t ReadThreadId(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  // Example: "-1" gives 4294967295, and "99999999999" clamps to 2147483647.
  return static_cast<std::uint32_t>(negative ? -value : value);
}

}  // namespace fnk::tools
