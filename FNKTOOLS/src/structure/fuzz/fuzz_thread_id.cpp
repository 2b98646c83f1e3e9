// The worker id reader on any text, against strtoll clamped to 32 bits.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "structure/thread_id_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The reader has to agree with strtoll, clamped to the int32 range and cast to 32 unsigned bits:
  // "-1" gives 4294967295 and "99999999999" gives 2147483647.
  std::uint32_t id = fnk::tools::ReadThreadId(text);
  std::string c_text = text.substr(0, text.find('\0'));
  errno = 0;
  long long value = std::strtoll(c_text.c_str(), nullptr, 10);
  if (value > 2147483647LL) value = 2147483647LL;
  if (value < -2147483648LL) value = -2147483648LL;
  // Texts with an embedded NUL are read but not checked.
  if (c_text.size() == text.size() && id != static_cast<std::uint32_t>(value)) std::abort();
  return 0;
}
