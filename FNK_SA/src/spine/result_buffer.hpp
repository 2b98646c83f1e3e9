#pragma once
// The library's one result buffer: every text-returning export clears it,
// copies its text in and returns its address.
#include <cstddef>
#include <string_view>

namespace fnk::sa {

inline constexpr std::size_t kResultBufferSize = 120000;

// Zero-fills the whole buffer, copies the text (cut to fit) and returns it.
const char* ReturnText(std::string_view text);

}  // namespace fnk::sa
