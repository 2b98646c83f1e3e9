// FNKRI.exe: restarts the server after it has ended ("/restart"), or runs the
// client's update program after the client has ended ("/clientupdate").
#include <unistd.h>

#include "restart_program.hpp"

int main(int argc, char** argv) {
  // Nothing of the starter stays open here: a listening socket of the server that
  // started this program would keep the port taken for the server it starts again.
  close_range(3, ~0U, 0);
  try {
    return fnk::fnkri::RestartProgram().Run(argc, argv);
  } catch (...) {
    return 8;  // only a shortage of memory throws: the shell's "out of memory"
  }
}
