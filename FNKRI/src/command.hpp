#pragma once
// The restart program's command line.

namespace fnk::fnkri {

enum class Command { None, Restart, ClientUpdate };

// "/restart" (2 arguments, its first 7 characters compared) or
// "/clientupdate program parameters" (4 arguments, 13 characters); case is
// ignored; anything else is None.
Command ParseCommand(int argc, const char* const* argv);

}  // namespace fnk::fnkri
