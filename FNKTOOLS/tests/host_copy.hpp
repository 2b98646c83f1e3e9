#pragma once
// A copy of the test host program in a folder of the test's own, so that a
// trace switch file can lie beside it without touching other tests.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "temp_folder.hpp"

namespace fnk::tools::testing {

inline std::string CopyHostProgram(const TempFolder& programs) {
  const std::string copy = programs.Path() + "/host";
  {
    std::ifstream in(FNKTOOLS_HOST, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace fnk::tools::testing
