#pragma once
// Content types of file extensions from the system's media-types table.
#include <map>
#include <string>
#include <string_view>

namespace fnk::sa {

class MediaTypes {
 public:
  // Reads a mime.types file ("type ext ext ...", "#" comments). A missing file gives an empty table.
  explicit MediaTypes(const std::string& path = "/etc/mime.types");

  // The type of the file name's extension (case ignored), else "application/octet-stream".
  std::string TypeOf(std::string_view file_name) const;

 private:
  std::map<std::string, std::string> by_extension_;
};

}  // namespace fnk::sa
