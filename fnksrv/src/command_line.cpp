/*
 * Takes only the first blank-separated word of argv[1] and sorts it into install, uninstall or
 * dispatch, comparing a fixed count of leading characters with ASCII case folded; so
 * "/INSTALL:autostart" installs with the option ":autostart", which IsAutostartOption then
 * accepts.
 */
#include "command_line.hpp"

#include "fnk/platform/ascii.hpp"

namespace fnk::fnksrv {
namespace {

// The first `count` characters of text equal those of word, case ignored; a shorter text
// does not match.
bool PrefixMatches(std::string_view text, std::string_view word, std::size_t count) {
  // Both sides need count characters, so "/inst" never matches "/install" on fewer than 8.
  if (text.size() < count || word.size() < count) return false;
  return platform::AsciiLower(text.substr(0, count)) == platform::AsciiLower(word.substr(0, count));
}

}  // namespace

Command ParseCommandLine(int argc, const char* const* argv) {
  Command command;
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return command;
  std::string_view line = argv[1];
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // npos when no blank follows, and substr(0, npos) then takes the rest of the line.
  const std::size_t end = line.find_first_of(" \t");
  command.word = std::string(line.substr(0, end));
  if (command.word.empty()) return command;
  if (PrefixMatches(command.word, "/install", 8)) {
    command.action = CommandAction::Install;
    // Empty for a plain "/install"; "/installXYZ" gives "XYZ".
    command.option = command.word.substr(8);
  } else if (command.word.size() == 10 && PrefixMatches(command.word, "/uninstall", 10)) {
    command.action = CommandAction::Uninstall;
  } else {
    command.action = CommandAction::Dispatch;
  }
  return command;
}

bool IsAutostartOption(std::string_view option) { return PrefixMatches(option, ":autostart", 10); }

}  // namespace fnk::fnksrv
