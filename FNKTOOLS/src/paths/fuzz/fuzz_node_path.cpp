// The path rule on any distinguished name: bounded and built of names taken
// from the text itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paths/node_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string dn(reinterpret_cast<const char*>(data), size);
  std::string path = fnk::tools::NodePathOfDn(dn);
  if (path.size() > dn.size() + 3 * fnk::tools::kMaxPathNames) std::abort();
  return 0;
}
