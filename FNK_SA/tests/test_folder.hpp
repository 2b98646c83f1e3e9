#pragma once
// A private folder for one test (mkdtemp), made the process's TMPDIR while it
// lives and removed with everything in it afterwards.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace fnk::sa::testing {

class TestFolder {
 public:
  TestFolder() {
    char pattern[] = "/tmp/fnk-sa-test-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TestFolder() {
    unsetenv("TMPDIR");
    if (!path_.empty()) {
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
    }
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string Output() const { return path_ + "/FNK3.TMP"; }

 private:
  std::string path_;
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

}  // namespace fnk::sa::testing
