#pragma once
// Header texts: RFC 2047 encoded words for non-ASCII texts, quoted strings and
// RFC 2231 parameters for file names.
#include <string>
#include <string_view>

namespace fnk::sa {

bool IsAscii(std::string_view text);

// The text as it is when it is ASCII, else "=?charset?B?...?=" words of at most
// 75 characters, separated by CR LF and a blank. With "utf-8" a word never
// splits a UTF-8 sequence.
std::string EncodeHeaderText(std::string_view text, std::string_view charset);

// `name="value"` with "\" and """ escaped for an ASCII value; otherwise
// `name*=charset''percent-encoded`.
std::string EncodeParameter(std::string_view name, std::string_view value, std::string_view charset);

}  // namespace fnk::sa
