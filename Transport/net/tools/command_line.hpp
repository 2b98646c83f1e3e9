#pragma once
// One command line of tr_peer. A line with a TAB is split at every TAB;
// otherwise at single blanks, the command's last argument taking the rest
// of the line. "\n", "\t" and "\\" in the arguments are unescaped.
#include <functional>
#include <string>
#include <vector>

namespace tr_peer {

struct CommandLine {
  std::string name;
  std::vector<std::string> args;
};

// `argumentCount` gives the number of arguments of a command, -1 for an
// unknown one. Blank-separated text beyond a command without arguments
// comes back as one argument, so that a wrong count shows.
CommandLine ParseCommandLine(const std::string& line, const std::function<int(const std::string&)>& argumentCount);

}  // namespace tr_peer
