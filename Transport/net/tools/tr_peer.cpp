// A host program that loads libTransport.so at run time.
//
//   tr_peer [--lib PATH] [--labels|--plain]   commands on stdin, one answer each
//   tr_peer [--lib PATH] demo                 two transports in two processes
//                                             exchange messages with files
//
// Commands: fields separated by one TAB or one blank, the last field taking
// the rest of the line; "\n", "\t" and "\\" are unescaped. Empty lines are
// skipped.
//   log PATH | level N | create PORT LEVEL | destroy | temp DIR | delete LIST
//   send|sendnw|senddel|senddelnw PORT HOST TEXT   -> the message id
//   check PORT HOST TIMEOUT                         -> "RESULT MILLISECONDS"
//   get | wait MILLISECONDS   -> "REC LENGTH" and the record on the next line, or "NONE"
//   freeport                  -> a port that was free a moment ago
//   drain N MILLISECONDS      -> "GOT k" and, per record, "," and the first 8
//                                bytes of its body
//   exit                      -> std::exit with the transport still running
//   quit
// Answers are bare (for programs) unless stdout is a terminal or --labels is
// given; then each names what it is ("message id: 3"). --plain forces bare.
// A command that fails (a field that is not a number, a result of the
// library that means failure) still answers: its result, or "ERROR" and
// why; the failure is named on stderr.
//
// Exit status: 0 done; 1 after a failed command, a received file that was
// not written, or a library that cannot be loaded; 2 usage.
#include <unistd.h>

#include <iostream>
#include <string>

#include "command_loop.hpp"
#include "demo.hpp"
#include "transport_library.hpp"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: tr_peer [--lib PATH] [--labels|--plain]   commands on stdin\n"
         "       tr_peer [--lib PATH] demo                 two transports exchange messages\n"
         "commands (fields separated by a TAB or a blank):\n"
         "  log PATH | level N | create PORT LEVEL | destroy | temp DIR | delete LIST\n"
         "  send|sendnw|senddel|senddelnw PORT HOST TEXT | check PORT HOST TIMEOUT\n"
         "  get | wait MS | freeport | drain N MS | exit | quit\n"
         "exit status: 0 done, 1 a command failed or a received file was not written\n"
         "(named on stderr), 2 usage\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = tr_peer::DefaultLibraryPath();
  bool demo = false;
  bool labels = isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      PrintUsage(std::cout);
      return 0;
    }
    if (a == "--lib" && i + 1 < argc) {
      library = argv[++i];
    } else if (a == "--labels" || a == "--plain") {
      labels = a == "--labels";
    } else if (a == "demo" && !demo) {
      demo = true;
    } else {
      PrintUsage(std::cerr);
      return 2;
    }
  }
  if (demo) return tr_peer::RunDemo(library);
  tr_peer::TransportLibrary lib;
  std::string error;
  if (!lib.Load(library, error)) {
    std::cerr << "tr_peer: " << error << "\n";
    return 1;
  }
  return tr_peer::CommandLoop(lib, labels).Run(std::cin);
}
