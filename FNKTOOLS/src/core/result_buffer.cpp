/*
 * Provides the six family buffers as static arrays and the Set that fills them. Each array is
 * wrapped by a function-local ResultBuffer made on first use. Set zeroes the whole buffer first,
 * so the copied text is always followed by NUL bytes.
 */
#include "core/result_buffer.hpp"

#include <cstring>

namespace fnk::tools {
namespace {

char g_ResultLegacy[2600];
char g_ResultDomain[2600];
char g_ResultFieldSet[2600];
char g_ResultNet[2600];
char g_ResultIpText[2600];
char g_ResultNodeNames[260000];

}  // namespace

const char* ResultBuffer::Set(std::string_view text) {
  std::memset(storage_, 0, size_);
  std::size_t length = text.size();
  // Worked: with 2600 bytes, a text of up to 2599 bytes fits whole. A longer one is cut after the
  // last "}}" that starts at index 2597 or earlier, so at most 2599 bytes are copied and the last
  // byte stays NUL. With no "}}" there, the buffer stays empty.
  if (length > size_ - 1) {
    std::size_t end = text.rfind("}}", size_ - 3);
    length = end == std::string_view::npos ? 0 : end + 2;
  }
  std::memcpy(storage_, text.data(), length);
  return storage_;
}

ResultBuffer& ResultLegacy() {
  static ResultBuffer buffer(g_ResultLegacy, sizeof g_ResultLegacy);
  return buffer;
}
ResultBuffer& ResultDomain() {
  static ResultBuffer buffer(g_ResultDomain, sizeof g_ResultDomain);
  return buffer;
}
ResultBuffer& ResultFieldSet() {
  static ResultBuffer buffer(g_ResultFieldSet, sizeof g_ResultFieldSet);
  return buffer;
}
ResultBuffer& ResultNet() {
  static ResultBuffer buffer(g_ResultNet, sizeof g_ResultNet);
  return buffer;
}
ResultBuffer& ResultIpText() {
  static ResultBuffer buffer(g_ResultIpText, sizeof g_ResultIpText);
  return buffer;
}
ResultBuffer& ResultNodeNames() {
  static ResultBuffer buffer(g_ResultNodeNames, sizeof g_ResultNodeNames);
  return buffer;
}

}  // namespace fnk::tools
