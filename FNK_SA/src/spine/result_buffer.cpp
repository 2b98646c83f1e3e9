/*
 * Copies an export's text into one static buffer whose address is returned to the host.
 */
#include "spine/result_buffer.hpp"

#include <cstring>

namespace fnk::sa {
namespace {

char ResultBuffer[kResultBufferSize];

}  // namespace

const char* ReturnText(std::string_view text) {
  std::memset(ResultBuffer, 0, sizeof ResultBuffer);
  // A 120000-byte text is cut to 119999 bytes, so the last byte always stays NUL.
  const std::size_t length = text.size() < sizeof ResultBuffer ? text.size() : sizeof ResultBuffer - 1;
  std::memcpy(ResultBuffer, text.data(), length);
  return ResultBuffer;
}

}  // namespace fnk::sa
