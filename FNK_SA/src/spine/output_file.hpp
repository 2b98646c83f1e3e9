#pragma once
// The file of an operation: the output folder, opened once and checked, and
// the file's name in it. Files are opened relative to the folder, so a folder
// swapped for another (or for a link) after the check receives nothing.
#include <string>
#include <utility>

#include <unistd.h>

namespace fnk::sa {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(int folder, std::string name, std::string path)
      : folder_(folder), name_(std::move(name)), path_(std::move(path)) {}
  OutputFile(OutputFile&& other) noexcept
      : folder_(std::exchange(other.folder_, -1)), name_(std::move(other.name_)), path_(std::move(other.path_)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      Close();
      folder_ = std::exchange(other.folder_, -1);
      name_ = std::move(other.name_);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Close(); }

  bool Ok() const { return folder_ >= 0; }
  // The open output folder, -1 when there is none.
  int Folder() const { return folder_; }
  // The file's name in the folder ("FN2.TMP").
  const std::string& Name() const { return name_; }
  // The file's full path ("" when there is none).
  const std::string& Path() const { return path_; }

 private:
  void Close() {
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
  }

  int folder_ = -1;
  std::string name_;
  std::string path_;
};

}  // namespace fnk::sa
