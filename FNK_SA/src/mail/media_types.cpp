/*
 * Builds a case-insensitive map from file extension to media type out of a mime.types-style file
 * and answers lookups by the last extension of a file name. For an extension listed twice, emplace
 * keeps the first type.
 */
#include "media_types.hpp"

#include <fstream>
#include <sstream>

#include "fnk/platform/ascii.hpp"

namespace fnk::sa {

MediaTypes::MediaTypes(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string type, ext;
    // Blank and comment-only lines give no type and are skipped.
    if (!(words >> type)) continue;
    while (words >> ext) by_extension_.emplace(platform::AsciiLower(ext), type);
  }
}

std::string MediaTypes::TypeOf(std::string_view file_name) const {
  std::size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    // Only the text after the last dot counts: "a.tar.gz" looks up "gz"; a name ending in a dot
    // finds nothing and gets the default.
    auto it = by_extension_.find(platform::AsciiLower(file_name.substr(dot + 1)));
    if (it != by_extension_.end()) return it->second;
  }
  return "application/octet-stream";
}

}  // namespace fnk::sa
