#pragma once
// A private temporary folder for one test (mkdtemp), made the process's
// TMPDIR while it lives; afterwards removed with everything in it, and TMPDIR
// set back to what it was. Beside it the small file helpers of the tests.
// Link with the CMake target fnk_testenv.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fnk::testenv {

// The names directly in a folder, in no particular order.
inline std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

class TempFolder {
 public:
  TempFolder() {
    if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
    char pattern[] = "/tmp/fnk-test-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempFolder() {
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    if (!path_.empty()) nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }

  std::vector<std::string> Files() const { return FileNames(path_); }

 private:
  static int Remove(const char* path, const struct stat*, int, FTW*) { return std::remove(path); }

  std::string path_;
  std::optional<std::string> previous_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace fnk::testenv
