#pragma once
// The text of a search column. "all" joins the text of every value with
// ";"; otherwise the first value counts. The UTC-time and SID formatters walk
// every value and the last one remains. Texts come out in the boundary code
// page; a value that cannot be used gives an empty text.
#include <cstdint>
#include <string>

#include "fnk/directory/entry.hpp"
#include "fnk/platform/codepage.hpp"

namespace fnk::tools {

using directory::Column;

std::string FormatStringColumn(const Column& column, bool all, platform::CodePage page);
std::string FormatBooleanColumn(const Column& column, bool all);
std::string FormatIntegerColumn(const Column& column, bool all);
std::string FormatLargeIntegerColumn(const Column& column, bool all);
std::string FormatGuidColumn(const Column& column, bool all);
std::string FormatFileTimeColumn(const Column& column, bool all);
std::string FormatUtcTimeColumn(const Column& column);
std::string FormatSidColumn(const Column& column);

// The first value as an unsigned 32-bit integer; 0 without a value.
std::uint32_t GetIntegerColumnValue(const Column& column);

// The type rule: the formatter that the column's type and (upper-case)
// attribute name choose; several values are all written.
std::string FormatColumn(const Column& column, platform::CodePage page);

}  // namespace fnk::tools
