#include "fnk/common/convert_wide_to_ansi.hpp"

namespace fnk::common {
namespace {

constexpr std::size_t kKernelNameLimit = 15;

// The length of a trailing, incomplete UTF-8 sequence at the end of text; 0
// when there is none.
std::size_t CutSequenceLength(std::string_view text) {
  for (std::size_t tail = 1; tail <= 3 && tail <= text.size(); ++tail) {
    const auto byte = static_cast<unsigned char>(text[text.size() - tail]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t needed = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
    return needed > tail ? tail : 0;
  }
  return 0;
}

}  // namespace

bool ConvertWideToAnsi(std::string_view name, fnk::platform::CodePage page, std::string& out) {
  if (name.size() == kKernelNameLimit) name.remove_suffix(CutSequenceLength(name));
  if (!fnk::platform::IsValidUtf8(name)) return false;
  return fnk::platform::Utf8ToBoundary(name, page, out);
}

}  // namespace fnk::common
