#pragma once
// Directory times as the 14 digits "YYYYMMDDhhmmss" of local time.
#include <cstdint>
#include <string>
#include <string_view>

namespace fnk::tools {

// A FILETIME (100 ns ticks since 1601); empty for 0, for a negative value
// and for a value whose low 32 bits are all ones ("never"). Local time with
// the date's own offset.
std::string FileTimeText(std::int64_t ticks);

// A GeneralizedTime ("20221208124813.0Z") or UTCTime ("221208124813Z")
// value; empty when it cannot be read or names no calendar date.
std::string UtcTimeText(std::string_view value);

}  // namespace fnk::tools
