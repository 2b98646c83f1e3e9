#pragma once
// The restart program: waits for the server or the client to end, then starts
// the server again or the update program.
#include <string>

namespace fnk::fnkri {

class OpenFileLimit;

class RestartProgram {
 public:
  // The process's exit code.
  int Run(int argc, const char* const* argv);

 private:
  int Restart(const OpenFileLimit& limit) const;
  int ClientUpdate(const OpenFileLimit& limit, const std::string& program, const std::string& parameters) const;
};

}  // namespace fnk::fnkri
