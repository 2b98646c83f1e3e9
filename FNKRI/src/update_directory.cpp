/*
 * Cuts a program path after its last slash and checks that folder fits under kUpdateDirectorySize.
 */
#include "update_directory.hpp"

namespace fnk::fnkri {

bool UpdateDirectoryOf(const std::string& program, std::string& folder) {
  const std::size_t slash = program.rfind('/');
  folder = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
  return folder.size() < kUpdateDirectorySize;
}

}  // namespace fnk::fnkri
