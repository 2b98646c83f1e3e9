/*
 * Builds and renders the messages the transport carries. An outgoing message takes its body and
 * file list from the host's text through ParseRaw, then the local time and the next id from the
 * shared counter. Decoded and technical messages are filled directly and keep the default
 * InvalidMessageId. ToText renders the fixed-width, semicolon-separated record. When a message was
 * created with deleteFiles set, its destructor removes each listed regular file, logging failures
 * instead of throwing.
 */
#include "message/message.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fnk/platform/number_format.hpp>

#include "log/log.hpp"

namespace transport {
namespace {

// A field longer than width is kept whole, not cut, so every later column shifts; a shorter one is
// filled with spaces, e.g. "0" at width 10 becomes "0" followed by 9 spaces.
void AppendPadded(std::string& out, std::string_view field, std::size_t width) {
  out += field;
  if (field.size() < width) out.append(width - field.size(), ' ');
}

// Removes the path only when it exists and is not a directory. A missing path or a non-directory
// parent is ignored silently, and other status errors are logged. It must not throw, because the
// destructor calls it.
void DeleteFile(const std::string& path) noexcept {
  try {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      LogCode(1, "Error deleting file!", ec);
      return;
    }
    if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) return;
    if (!std::filesystem::remove(path, ec) && ec) LogCode(1, "Error deleting file!", ec);
  } catch (const std::exception& e) {
    Log(1, std::string("Error deleting file") + ": " + e.what() + ".");
  } catch (...) {
    Log(1, "Error deleting file: other error.");
  }
}

}  // namespace

// Compare-and-swap loop: on failure compare_exchange_weak reloads current (also after a spurious
// failure), so the id is recomputed from the fresh value. A stored value below 0 or at
// InvalidMessageId is treated as 0. For example, current 2147483646 hands out 2147483646 and
// stores 0, because id + 1 equals InvalidMessageId.
int TakeMessageId() noexcept {
  std::int32_t current = MessageIdCounter.load();
  for (;;) {
    const std::int32_t id = current < 0 || current >= InvalidMessageId ? 0 : current;
    const std::int32_t next = id + 1 == InvalidMessageId ? 0 : id + 1;
    if (MessageIdCounter.compare_exchange_weak(current, next)) return id;
  }
}

Message::Message(const PeerAddress& address) : address_(address) {}

// Only messages built with deleteFiles own their files. CreateDecoded and CreateTech leave
// deleteFiles_ false, so received files outlive the message.
Message::~Message() {
  if (!deleteFiles_) return;
  for (const std::string& path : files_) DeleteFile(path);
}

// ParseRaw runs before TakeMessageId, so a throwing parse consumes no id. deleteFiles_ is set
// last, so the half-built message destroyed by that throw deletes nothing.
std::shared_ptr<Message> Message::CreateOutgoing(const PeerAddress& address, std::string_view text,
                                                 bool deleteFiles,
                                                 fnk::platform::CodePage pathPage) {
  auto message = std::make_shared<Message>(address);
  fnk::platform::LocalNow(message->time_);
  message->ParseRaw(text, pathPage);
  message->id_ = TakeMessageId();
  message->deleteFiles_ = deleteFiles;
  return message;
}

std::shared_ptr<Message> Message::CreateDecoded(const PeerAddress& address,
                                                const fnk::platform::CivilTime& time,
                                                std::string body, std::vector<std::string> files) {
  auto message = std::make_shared<Message>(address);
  message->time_ = time;
  message->body_ = std::move(body);
  message->files_ = std::move(files);
  return message;
}

// Unlike CreateOutgoing, which uses local time, the time here is UTC.
std::shared_ptr<Message> Message::CreateTech(const PeerAddress& address, std::string body) {
  auto message = std::make_shared<Message>(address);
  fnk::platform::UtcNow(message->time_);
  message->body_ = std::move(body);
  return message;
}

// ";body" takes everything after the first byte as the body and keeps no files. This early return
// skips the empty-body check at the end, so ";" alone yields an empty body without throwing.
void Message::ParseRaw(std::string_view text, fnk::platform::CodePage pathPage) {
  if (text.empty()) throw std::runtime_error("Attmpt to parse empty message!");
  if (text.front() == ';') {
    body_ = std::string(text.substr(1));
    files_.clear();
    return;
  }
  std::size_t split = std::string_view::npos;
  // Finds the first "|;" only. For example, "a|b|;hi|;x" splits at index 3, giving list "a|b" and
  // body "hi|;x".
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '|' && text[i + 1] == ';') {
      split = i;
      break;
    }
  }
  // A text of neither form has no data either.
  if (split == std::string_view::npos) throw std::runtime_error("No data after parsing message!");

  body_ = std::string(text.substr(split + 2));
  files_.clear();
  // Split at "|"; a run of "|" is one separator.
  const std::string_view list = text.substr(0, split);
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = list.find('|', start);
    // When there is no further bar, the piece runs to the end of the list. For example, list
    // "a||b|" yields "a", then "b" (the extra bar is skipped), then an empty entry for the
    // trailing bar. A leading bar, or an empty list as in "|;body", gives an empty first path.
    const std::string_view piece = list.substr(start, bar == std::string_view::npos ? bar : bar - start);
    // Paths arrive in pathPage and are stored as UTF-8.
    files_.push_back(fnk::platform::BoundaryToUtf8(piece, pathPage));
    if (bar == std::string_view::npos) break;
    start = list.find_first_not_of('|', bar);
    if (start == std::string_view::npos) {
      files_.emplace_back();
      break;
    }
  }
  // Thrown after files_ has already been filled, so a caller reusing this object sees the new
  // list.
  if (body_.empty()) throw std::runtime_error("No data after parsing message!");
}

// Columns: "SOCKET:55:55:" + address padded to 64, SystemCode padded to 10, the 14-digit time,
// "0"/"1" (has files) padded to 10, then the body. With files, a ';' follows, then each path
// followed by '|', so two files give ";a|b|". A path that Utf8ToBoundary cannot convert is written
// as UTF-8.
std::string Message::ToText(fnk::platform::CodePage pathPage) const {
  std::string out;
  // Only a capacity hint; the record grows past it when paths are long.
  out.reserve(120 + address_.host.size() + body_.size());
  AppendPadded(out, "SOCKET:55:55:" + address_.ToString(), 64);
  out += ';';
  AppendPadded(out, SystemCode, 10);
  out += ';';
  out += fnk::platform::FormatDigits14(time_);
  out += ';';
  AppendPadded(out, files_.empty() ? "0" : "1", 10);
  out += ';';
  out += body_;
  if (!files_.empty()) {
    out += ';';
    for (const std::string& path : files_) {
      std::string converted;
      if (fnk::platform::Utf8ToBoundary(path, pathPage, converted)) {
        out += converted;
      } else {
        out += path;
      }
      out += '|';
    }
  }
  return out;
}

}  // namespace transport
