#pragma once
// Files that the Windows run-time wrote "in text mode": every LF reaches the
// file as CR LF; reading drops the CR of a CR LF.
#include <string>
#include <string_view>

namespace fnk::platform {

// Every "\n" becomes "\r\n"; an "\r" already in the text stays ("\r\n" -> "\r\r\n").
std::string ToCrLf(std::string_view text);

// Appends the text, LF translated, to an existing or new file (mode 0600 when
// created), in one write. Does not follow a symbolic link. Returns 0 or errno;
// a text that could be written only in part is cut off again.
int AppendTextMode(const std::string& path, std::string_view text);

// One line read in text mode: drops a trailing LF and the CR before it.
std::string StripCrLf(std::string_view line);

}  // namespace fnk::platform
