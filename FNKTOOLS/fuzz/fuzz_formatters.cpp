// The boundary conversion and the value formatters on arbitrary directory
// values: no crash, no overflow, and the texts keep their shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fnk/platform/boundary_text.hpp"
#include "text/guid_text.hpp"
#include "text/sid_text.hpp"
#include "text/time_text.hpp"
#include "text/value_text.hpp"

namespace {

// Aborts rather than using assert, so a failed check still crashes the run in builds where NDEBUG
// removes assert.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Accepts only the empty text or exactly 14 ASCII digits; a sign, a separator or any other length
// fails.
bool IsTimeText(const std::string& text) {
  if (text.empty()) return true;
  if (text.size() != 14) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fnk::platform::CodePage;
  const std::string_view value(reinterpret_cast<const char*>(data), size);

  // The UTF-8 conversion must give valid UTF-8, never grow the input, and return input that is
  // already valid UTF-8 unchanged.
  const std::string utf8 = fnk::platform::ToBoundary(value, CodePage::Utf8);
  Check(fnk::platform::IsValidUtf8(utf8));
  Check(utf8.size() <= value.size());
  if (fnk::platform::IsValidUtf8(value)) Check(utf8 == value);

  const std::string cp1251 = fnk::platform::ToBoundary(value, CodePage::Cp1251);
  Check(cp1251.size() <= value.size());
  std::string direct;
  // When the direct UTF-8 to CP1251 conversion succeeds, ToBoundary must agree with it, and
  // converting the CP1251 text back must give valid UTF-8.
  if (fnk::platform::Utf8ToCp1251(value, direct)) Check(direct == cp1251);
  Check(fnk::platform::IsValidUtf8(fnk::platform::FromBoundary(cp1251, CodePage::Cp1251)));

  for (CodePage page : {CodePage::Utf8, CodePage::Cp1251}) {
    // Every formatted byte must be TAB or at least 0x20, in both code pages.
    for (char c : fnk::tools::ValueText(value, page)) Check(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
  }

  std::int64_t ticks = 0;
  // Up to the first 8 input bytes become the tick count, in host byte order; bytes not copied stay
  // zero.
  std::memcpy(&ticks, data, size < sizeof ticks ? size : sizeof ticks);
  Check(IsTimeText(fnk::tools::FileTimeText(ticks)));
  Check(IsTimeText(fnk::tools::UtcTimeText(value)));

  const std::string guid = fnk::tools::GuidToText(value);
  // A GUID text is empty only for input under 16 bytes; otherwise it must have exactly 38
  // characters, the braced form.
  Check(guid.empty() ? size < 16 : guid.size() == 38);
  const std::string sid = fnk::tools::SidToText(value);
  // A SID text is either empty or starts with "S-1-".
  Check(sid.empty() || sid.compare(0, 4, "S-1-") == 0);
  return 0;
}
