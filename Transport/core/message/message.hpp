#pragma once
// One message: peer address, time, body, attached file paths, id.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fnk/platform/codepage.hpp>
#include <fnk/platform/time_format.hpp>

#include "message/peer_address.hpp"

namespace transport {

inline constexpr std::string_view MessageTag = "FNKTR3XXXX";
inline constexpr std::string_view TechTag = "FNKTR3XXXT";
inline constexpr std::string_view SystemCode = "FNKCS001";
inline constexpr int InvalidMessageId = 2147483647;

// Ids of outgoing messages: 0, 1, 2, ... 2147483646, then 0 again; never
// InvalidMessageId. The value is the next id to hand out.
inline std::atomic<std::int32_t> MessageIdCounter{0};
int TakeMessageId() noexcept;

class Message {
 public:
  explicit Message(const PeerAddress& address);
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // A message to send: local time, body and files from the host's text
  // ("path|path|;body" or ";body"), the next id. Throws std::runtime_error
  // with the parse error; then no id is taken and no file deleted. File
  // paths in the text are in `pathPage` and are kept as UTF-8.
  static std::shared_ptr<Message> CreateOutgoing(
      const PeerAddress& address, std::string_view text, bool deleteFiles,
      fnk::platform::CodePage pathPage = fnk::platform::CodePage::Utf8);
  // A received message; id InvalidMessageId.
  static std::shared_ptr<Message> CreateDecoded(const PeerAddress& address,
                                                const fnk::platform::CivilTime& time,
                                                std::string body,
                                                std::vector<std::string> files);
  // A technical message: UTC time, body unchanged, no files, id InvalidMessageId.
  static std::shared_ptr<Message> CreateTech(const PeerAddress& address, std::string body);

  // Fills body and files from the host's text. Throws std::runtime_error:
  // "Attmpt to parse empty message!" or "No data after parsing message!"
  // (also for a text that neither starts with ";" nor holds "|;").
  void ParseRaw(std::string_view text,
                fnk::platform::CodePage pathPage = fnk::platform::CodePage::Utf8);

  // The fixed-layout record that TRGetMessage returns. File paths are
  // written in `pathPage` (a path it cannot hold stays UTF-8).
  std::string ToText(fnk::platform::CodePage pathPage = fnk::platform::CodePage::Utf8) const;

  const PeerAddress& Address() const { return address_; }
  void SetAddress(const PeerAddress& address) { address_ = address; }
  const fnk::platform::CivilTime& Time() const { return time_; }
  const std::string& Body() const { return body_; }
  const std::vector<std::string>& Files() const { return files_; }
  std::string File(std::size_t index) const { return files_.at(index); }
  int Id() const { return id_; }
  bool DeleteFiles() const { return deleteFiles_; }

 private:
  PeerAddress address_;
  fnk::platform::CivilTime time_;
  std::string body_;
  std::vector<std::string> files_;
  bool deleteFiles_ = false;
  int id_ = InvalidMessageId;
};

}  // namespace transport
