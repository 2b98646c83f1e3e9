/*
 * Writes timestamped lines to one log file shared by the process, through a single O_APPEND
 * descriptor guarded by LogMutex. Each public entry point checks LogLevel before it builds text,
 * then calls Log, which writes local time, a space, the text and a newline, converted with ToCrLf.
 * A failed write or close marks the file failed, and later lines are dropped until SetLogPath
 * opens a file again. CloseLog ends the file, and EscapeForLog makes remote text printable and
 * short.
 */
#include "log/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include <fnk/platform/codepage.hpp>
#include <fnk/platform/number_format.hpp>
#include <fnk/platform/text_mode.hpp>
#include <fnk/platform/time_format.hpp>

namespace transport {
namespace {

// The log file: an O_APPEND descriptor written one whole line at a time.
struct LogFile {
  int fd = -1;
  bool failed = false;
};

std::mutex LogMutex;
LogFile TheLogFile;

// Loops over partial writes and retries a write interrupted by a signal; any other error returns
// false.
bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Caller holds LogMutex.
void WriteLineLocked(const fnk::platform::CivilTime& time, std::string_view text) {
  if (TheLogFile.fd < 0 || TheLogFile.failed) return;
  std::string line = fnk::platform::FormatSimple(time);
  line += ' ';
  line += text;
  line += '\n';
  // A failed write marks the file failed, so every later line is skipped without calling write.
  if (!WriteAll(TheLogFile.fd, fnk::platform::ToCrLf(line))) TheLogFile.failed = true;
}

void CloseLocked() {
  if (TheLogFile.fd < 0) return;
  // The descriptor is cleared even when close fails, so it is never closed twice.
  if (::close(TheLogFile.fd) != 0) TheLogFile.failed = true;
  TheLogFile.fd = -1;
}

template <class Code>
std::string CodeSuffix(const Code& code) {
  // For example a code of 2 gives ". Code: 2 (" followed by the code's message and ")".
  return ". Code: " + fnk::platform::FormatSigned(code.value()) + " (" + code.message() + ")";
}

}  // namespace

void Log(int level, std::string_view text) noexcept {
  // Relaxed load: an early filter so that filtered-out lines cost no lock and no string building.
  if (level > LogLevel.load(std::memory_order_relaxed)) return;
  try {
    std::lock_guard<std::mutex> lock(LogMutex);
    if (TheLogFile.fd < 0 || TheLogFile.failed) return;
    fnk::platform::CivilTime now;
    // A line is dropped when the local time cannot be read.
    if (!fnk::platform::LocalNow(now)) return;
    WriteLineLocked(now, text);
  } catch (...) {
    // A line that cannot be built is dropped.
  }
}

void LogAddr(int level, std::string_view text, const PeerAddress& address) noexcept {
  if (level > LogLevel.load(std::memory_order_relaxed)) return;
  try {
    std::string line(text);
    line += " Address: ";
    line += address.ToString();
    // Log checks the level again, which is harmless because the level is the same.
    Log(level, line);
  } catch (...) {
  }
}

void LogCode(int level, std::string_view text, const boost::system::error_code& code) noexcept {
  if (level > LogLevel.load(std::memory_order_relaxed)) return;
  try {
    Log(level, std::string(text) + CodeSuffix(code));
  } catch (...) {
  }
}

void LogCode(int level, std::string_view text, const std::error_code& code) noexcept {
  if (level > LogLevel.load(std::memory_order_relaxed)) return;
  try {
    Log(level, std::string(text) + CodeSuffix(code));
  } catch (...) {
  }
}

void LogAddrCode(std::string_view text, const PeerAddress& address,
                 const boost::system::error_code& code) noexcept {
  // Address-and-code lines always use level 1.
  if (1 > LogLevel.load(std::memory_order_relaxed)) return;
  try {
    Log(1, std::string(text) + " Address: " + address.ToString() + CodeSuffix(code));
  } catch (...) {
  }
}

void LogAddrCode(std::string_view text, const PeerAddress& address,
                 const std::error_code& code) noexcept {
  if (1 > LogLevel.load(std::memory_order_relaxed)) return;
  try {
    Log(1, std::string(text) + " Address: " + address.ToString() + CodeSuffix(code));
  } catch (...) {
  }
}

void SetLogPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(LogMutex);
  if (TheLogFile.fd >= 0) {
    // The "Logging stopped." line is written only when logging stops, not when it moves to another
    // file.
    if (path == LogStopPath) {
      fnk::platform::CivilTime now;
      if (fnk::platform::LocalNow(now)) WriteLineLocked(now, "Logging stopped.");
    }
    CloseLocked();
  }
  if (path != LogStopPath) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // Creates only the immediate parent directory, not a chain of missing directories.
    if (!std::filesystem::exists(std::filesystem::status(parent))) {
      std::filesystem::create_directory(parent);
    }
    fnk::platform::CivilTime now;
    const bool haveTime = fnk::platform::LocalNow(now);
    TheLogFile.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A failed open leaves the file marked failed, and lines are dropped until the next
    // SetLogPath.
    TheLogFile.failed = TheLogFile.fd < 0;
    if (haveTime) WriteLineLocked(now, "Logging started.");
  }
  // Every call, including one that stops logging, sets the level back to 2.
  LogLevel.store(2);
}

void CloseLog() noexcept {
  try {
    std::lock_guard<std::mutex> lock(LogMutex);
    if (TheLogFile.fd < 0) return;
    // Ends the file with a blank line, unless an earlier write already failed.
    if (!TheLogFile.failed && !WriteAll(TheLogFile.fd, "\r\n")) TheLogFile.failed = true;
    CloseLocked();
  } catch (...) {
  }
}

std::string EscapeForLog(std::string_view remoteText) {
  constexpr std::size_t Limit = 256;
  static constexpr char Hex[] = "0123456789ABCDEF";
  const bool cut = remoteText.size() > Limit;
  // Long remote text is trimmed by CutUtf8Bytes to 256 bytes, and "..." is added at the end.
  if (cut) remoteText = fnk::platform::CutUtf8Bytes(remoteText, Limit);
  std::string out;
  out.reserve(remoteText.size() + 8);
  for (char c : remoteText) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes and DEL become \xHH, for example tab becomes \x09. Bytes from 0x80 up are
    // copied unchanged.
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += Hex[b >> 4];
      out += Hex[b & 0x0F];
    } else {
      out += c;
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace transport
