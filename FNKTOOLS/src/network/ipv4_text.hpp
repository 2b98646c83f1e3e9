#pragma once
// IPv4 address texts in the classic forms that inet_addr reads: a.b.c.d,
// a.b.c, a.b and a, each part decimal, octal (leading 0) or hexadecimal
// (leading 0x).
#include <string>

namespace fnk::tools {

// 1 for a usable address; 0 for an invalid text, 0.0.0.0 and 255.255.255.255.
int IsValidIPv4(const char* text);

// The address as an unsigned decimal number; an invalid text gives 4294967295.
std::string IPv4ToDecimalText(const char* text);

// The network address (address AND mask) as dotted text; an invalid text
// counts as 255.255.255.255.
std::string SubnetFromIPAndMask(const char* address, const char* mask);

}  // namespace fnk::tools
