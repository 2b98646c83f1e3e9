#pragma once
// The 8-bit code page of the texts at the libraries' boundaries, and the
// conversions between it, UTF-8 and Windows-1251.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fnk::platform {

enum class CodePage { Utf8, Cp1251 };

// Reads FNK_CODEPAGE ("UTF-8" by default, "CP1251"/"WINDOWS-1251"/"1251").
// Unknown values fall back to UTF-8.
CodePage CodePageFromEnvironment();

// The value of FNK_CODEPAGE when it is set but names no known code page
// (UTF-8 is then used); empty otherwise.
std::string UnknownCodePageName();

// Windows-1251 bytes to UTF-8. The one unassigned byte, 0x98, becomes "_".
std::string Cp1251ToUtf8(std::string_view text);

// UTF-8 to Windows-1251. False when the text is not valid UTF-8 or holds a
// character that Windows-1251 cannot represent; out is then unspecified.
bool Utf8ToCp1251(std::string_view text, std::string& out);

// One UTF-8 sequence at text[pos] (pos < size): true with its code point
// and length when well-formed; otherwise false, and length is that of its
// longest well-formed start (at least 1), the part that one "?" replaces.
bool NextUtf8(std::string_view text, std::size_t pos, std::uint32_t& cp, std::size_t& length);

// The Windows-1251 byte of a code point; false when it has none.
bool CodePointToCp1251(std::uint32_t cp, char& byte);

// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Boundary text (in the given code page) to UTF-8, and back.
std::string BoundaryToUtf8(std::string_view text, CodePage page);
bool Utf8ToBoundary(std::string_view text, CodePage page, std::string& out);

// The first `count` characters of a text in the given code page; a UTF-8
// sequence is never split.
std::string_view CutCharacters(std::string_view text, std::size_t count, CodePage page);

// The longest prefix of at most `bytes` bytes that does not split a UTF-8 sequence.
std::string_view CutUtf8Bytes(std::string_view text, std::size_t bytes);

}  // namespace fnk::platform
