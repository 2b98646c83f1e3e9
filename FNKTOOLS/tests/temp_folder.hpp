/*
 * TempFolder makes its folder and sets TMPDIR in the constructor, and its destructor deletes the
 * entries that Files lists and then the folder. ReadFile returns a whole file as bytes, or an
 * empty string if it cannot be opened.
 */
#pragma once
// A private temporary folder for one test (mkdtemp), made the process's
// TMPDIR while it lives, and removed with its files afterwards.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fnk::tools::testing {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/fnktools-test-XXXXXX";
    // If mkdtemp fails, path_ stays empty and TMPDIR is set to an empty string.
    if (mkdtemp(pattern)) path_ = pattern;
    // TMPDIR is not restored afterwards; the most recently constructed folder wins.
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempFolder() {
    // Removal goes one level deep only, so a non-empty subfolder, and then the folder itself,
    // stay.
    for (const std::string& name : Files()) std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace fnk::tools::testing
