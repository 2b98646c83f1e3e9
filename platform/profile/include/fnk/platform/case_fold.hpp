#pragma once
// Letter case ignored by a fixed table of Latin (A-Z) and Cyrillic letters,
// without any locale, for texts in a boundary code page.
#include <string>
#include <string_view>

#include "fnk/platform/codepage.hpp"

namespace fnk::platform {

// The text with every Latin and Cyrillic capital letter made small. Bytes that
// are not valid in the code page are kept as they are.
std::string FoldCase(std::string_view text, CodePage page);

// The same for upper case.
std::string UpperCase(std::string_view text, CodePage page);

bool EqualIgnoringCase(std::string_view a, std::string_view b, CodePage page);

}  // namespace fnk::platform
