#pragma once
// Header texts: RFC 2047 encoded words for non-ASCII texts, quoted strings and
// RFC 2231 parameters for names, and folding of overlong header lines.
#include <string>
#include <string_view>

namespace fnk::sa {

inline constexpr std::size_t kMaxHeaderLine = 998;  // bytes, without CR LF (RFC 5322 2.1.1)

bool IsAscii(std::string_view text);

// The text as it is when it is ASCII, else EncodeWords.
std::string EncodeHeaderText(std::string_view text, std::string_view charset);

// "=?charset?B?...?=" words of at most 75 characters, separated by CR LF and
// a blank. With "utf-8" a word never splits a UTF-8 sequence.
std::string EncodeWords(std::string_view text, std::string_view charset);

// A display name for an address: as it is when it holds only letters, digits,
// blanks and the characters an atom may hold; a quoted string ("\" and """
// escaped) for other ASCII; encoded words for non-ASCII or control characters.
std::string EncodeDisplayName(std::string_view name, std::string_view charset);

// `name="value"` with "\" and """ escaped for printable ASCII; otherwise
// (non-ASCII or control characters such as CR and LF)
// `name*=charset''percent-encoded`.
std::string EncodeParameter(std::string_view name, std::string_view value, std::string_view charset);

// Folds every line of a header field (its own folds, CR LF and a blank or tab,
// kept) that is longer than kMaxHeaderLine: before blanks, into lines of at
// most 78 where a blank allows. False when a line stays too long.
bool FoldLongLines(std::string& field);

}  // namespace fnk::sa
