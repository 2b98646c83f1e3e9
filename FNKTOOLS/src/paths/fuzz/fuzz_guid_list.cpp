// The GUID list of the node paths on any text: every entry is a non-empty
// brace-free run, and a GUID that parses gives its text back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paths/guid_list.hpp"
#include "text/guid_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& piece : fnk::tools::SplitBraceList(text)) {
    if (piece.empty() || piece.find_first_of("{}") != std::string::npos) std::abort();
    std::string octets;
    const std::string braced = "{" + piece + "}";
    if (!fnk::tools::GuidFromStringA(braced, octets)) continue;
    std::string upper = braced;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
    if (octets.size() != 16 || fnk::tools::GuidToText(octets) != upper) std::abort();
  }
  return 0;
}
