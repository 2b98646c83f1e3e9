/*
 * Host-side settings that work without a running transport. Each path text from the host is first
 * converted through the environment's code page before it reaches the file system.
 */
#include "server/host_settings.hpp"

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "fnk/platform/codepage.hpp"
#include "log/log.hpp"
#include "files/temp_dir.hpp"

namespace transport {

namespace fs = std::filesystem;

namespace {

std::string LocalPath(std::string_view text) {
  return fnk::platform::BoundaryToUtf8(text, fnk::platform::CodePageFromEnvironment());
}

}  // namespace

void SetTempPath(std::string_view directory) {
  // A throw from the conversion or the status call falls through to the same level-0 line as a
  // path that is not a directory.
  try {
    std::string path = LocalPath(directory);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!ec && fs::is_directory(status)) {
      SetTempDir(path);
      return;
    }
  } catch (...) {
  }
  Log(0, "Error: temp path is not a directory!");
}

void DeleteFiles(std::string_view list) {
  std::size_t start = 0;
  // The "<=" lets the last piece after the final "|" be read. For "a||b" the pieces are "a", ""
  // and "b", and the empty one is skipped. For "a|" the last piece is empty and the loop ends with
  // start at 3.
  while (start <= list.size()) {
    std::size_t end = list.find('|', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view piece = list.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    try {
      fs::path path(LocalPath(piece));
      std::error_code ec;
      // symlink_status judges a link itself rather than its target, so the link is what gets
      // removed; a path whose status cannot be read counts as absent and is skipped without a
      // line.
      if (!fs::exists(fs::symlink_status(path, ec))) continue;
      fs::remove(path, ec);
      if (ec) LogCode(1, "Error deleting file! " + std::string(piece), ec);
    } catch (...) {
      Log(1, "Error deleting file! " + std::string(piece) + " other error!");
    }
  }
}

int SetLogPathResult(std::string_view path) {
  try {
    // LogStopPath is passed unconverted, so SetLogPath still recognises it.
    SetLogPath(path == LogStopPath ? std::string(path) : LocalPath(path));
    return 0;
  } catch (const std::exception& e) {
    Log(1, std::string("Error setting path for log files") + ": " + e.what() + ".");
  } catch (...) {
    Log(1, "Error setting path for log files: other error.");
  }
  return 1;
}

int SetLogLevelResult(unsigned level) {
  // Only levels 0 to 3 are accepted.
  if (level > 3) return 1;
  LogLevel.store(static_cast<int>(level));
  return 0;
}

}  // namespace transport
