#pragma once
// The process-wide log of the transport: one file, appended in text mode
// (every LF reaches the file as CR LF), one line per call, flushed at once.
// The writing functions never throw; a line that cannot be written is dropped.
#include <atomic>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/system/error_code.hpp>

#include "message/peer_address.hpp"

namespace transport {

// A line is written when its level is at most LogLevel: 1 at load, 2 after
// every SetLogPath that returns normally, 0-3 through TRSetLogLevel.
inline std::atomic<int> LogLevel{1};

// A log path equal to this text stops logging.
inline constexpr std::string_view LogStopPath = " ";

// "2022-Dec-08 12:48:13 " + text + line end.
void Log(int level, std::string_view text) noexcept;
// text + " Address: " + host ":" port
void LogAddr(int level, std::string_view text, const PeerAddress& address) noexcept;
// text + ". Code: " + value + " (" + message + ")"
void LogCode(int level, std::string_view text, const boost::system::error_code& code) noexcept;
void LogCode(int level, std::string_view text, const std::error_code& code) noexcept;
// Level 1: text + " Address: " + host ":" port + ". Code: " + value + " (" + message + ")"
void LogAddrCode(std::string_view text, const PeerAddress& address,
                 const boost::system::error_code& code) noexcept;
void LogAddrCode(std::string_view text, const PeerAddress& address,
                 const std::error_code& code) noexcept;

// Opens, switches or (with LogStopPath) stops the log. `path` is a file-system
// path. Creates a missing parent folder (one level); throws
// std::filesystem::filesystem_error when the parent can be neither found nor
// created, leaving the log closed and LogLevel unchanged.
void SetLogPath(const std::string& path);

// Writes an empty line and closes the log, if it is open.
void CloseLog() noexcept;

// For text that a peer controls, before it goes into a log line: CR, LF and
// other bytes below 0x20 (and 0x7F) become "\xHH"; the text is cut at 256
// bytes (never inside a UTF-8 sequence), a cut text ending in "...".
std::string EscapeForLog(std::string_view remoteText);

}  // namespace transport
