#include "command.hpp"

#include <cstring>
#include <string_view>

#include "fnk/platform/ascii.hpp"

namespace fnk::fnkri {
namespace {

// The first `count` characters of the argument equal those of `form`, case
// ignored; a shorter argument does not match.
bool StartsLike(const char* argument, std::string_view form, std::size_t count) {
  if (std::strlen(argument) < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (fnk::platform::AsciiUpper(argument[i]) != fnk::platform::AsciiUpper(form[i])) return false;
  }
  return true;
}

}  // namespace

Command ParseCommand(int argc, const char* const* argv) {
  if (argc == 2 && StartsLike(argv[1], "/restart", 7)) return Command::Restart;
  if (argc == 4 && StartsLike(argv[1], "/clientupdate", 13)) return Command::ClientUpdate;
  return Command::None;
}

}  // namespace fnk::fnkri
