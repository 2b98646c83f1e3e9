// The SRV answer reader on any DNS message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fnk/directory/srv_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // For any bytes, every record must have a non-empty target without a trailing dot, and
  // priorities must never decrease along the list.
  const auto records = fnk::directory::ReadSrvAnswer(data, size);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].target.empty() || records[i].target.back() == '.') std::abort();
    if (i > 0 && records[i - 1].priority > records[i].priority) std::abort();
  }
  return 0;
}
