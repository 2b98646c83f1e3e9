// FNKRI.exe: restarts the server after it has ended ("/restart"), or runs the
// client's update program after the client has ended ("/clientupdate").
#include "restart_program.hpp"

int main(int argc, char** argv) {
  try {
    return fnk::fnkri::RestartProgram().Run(argc, argv);
  } catch (...) {
    return 8;  // only a shortage of memory throws: the shell's "out of memory"
  }
}
