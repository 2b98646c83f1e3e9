#pragma once
// The program's command line: only the first word after the program name counts.
#include <string>
#include <string_view>

namespace fnk::fnksrv {

enum class CommandAction { None, Install, Uninstall, Dispatch };

struct Command {
  CommandAction action = CommandAction::None;
  std::string word;    // the first word
  std::string option;  // "/install": the rest of the word after its first 8 characters
};

// The first word is argv[1] without leading blanks, up to the next blank. None when there
// is no argument or the word is empty; "/install" on its first 8 characters and
// "/uninstall" as the whole word, both with case ignored; anything else runs the service.
Command ParseCommandLine(int argc, const char* const* argv);

// ":autostart" on the option's first 10 characters, case ignored.
bool IsAutostartOption(std::string_view option);

}  // namespace fnk::fnksrv
