#pragma once
// Shared set-up of the payload fuzz targets: a private TempDir emptied after
// every input, and a log that goes nowhere.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "codec/payload_codec.hpp"
#include "files/temp_dir.hpp"

namespace fuzz {

inline void Empty(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
  }
}

// The folder made for this run; removed when the target ends.
inline std::string MadeDir;

inline const std::string& Dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/fuzz-transport-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    std::string path = made != nullptr ? made : "/tmp";
    if (made != nullptr) {
      MadeDir = path;
      std::atexit([] {
        Empty(MadeDir);
        ::rmdir(MadeDir.c_str());
      });
    }
    transport::SetTempDir(path);
    transport::SetLogPath("/dev/null");
    transport::LogLevel = 3;
    return path;
  }();
  return dir;
}

inline void Decode(std::string_view payload, transport::FileSink sink) {
  const std::string& dir = Dir();
  try {
    const auto message = transport::DeserializeMessage(payload, sink);
    if (message) {
      for (const std::string& path : message->Files()) {
        // A file is either not written or written straight inside TempDir.
        if (!path.empty() && (path.compare(0, dir.size() + 1, dir + "/") != 0 ||
                              path.find('/', dir.size() + 1) != std::string::npos)) {
          __builtin_trap();
        }
      }
      (void)message->ToText();
    }
  } catch (const std::exception&) {
  }
  Empty(dir);
}

}  // namespace fuzz
