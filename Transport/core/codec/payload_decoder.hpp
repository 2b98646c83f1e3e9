#pragma once
// Decodes a payload while it arrives: bytes go in with Feed() as the body is
// read, received files are written as their bytes come, and Finish() gives
// the result once the whole payload is in. What the decoding has to log is
// held back until Finish(), so a payload that never ends leaves no line, no
// file and no message.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fnk/platform/time_format.hpp>

#include "codec/gzip_reader.hpp"
#include "message/message.hpp"
#include "codec/payload_codec.hpp"
#include "files/received_file.hpp"

namespace transport {

class PayloadDecoder {
 public:
  // Never throws beyond the allocation of the decoder itself: what it needs
  // is made with the first bytes.
  explicit PayloadDecoder(FileSink sink) noexcept : sink_(sink) {}
  // Removes every file of an unfinished payload.
  ~PayloadDecoder();
  PayloadDecoder(const PayloadDecoder&) = delete;
  PayloadDecoder& operator=(const PayloadDecoder&) = delete;

  // The next bytes of the payload. Never throws: a failure is kept for Finish().
  void Feed(const char* data, std::size_t size) noexcept;
  // The payload is complete. Writes the held lines, then returns the message
  // from "0.0.0.0":0, or nullptr when it was dropped; throws
  // std::runtime_error when the time line cannot be parsed.
  std::shared_ptr<Message> Finish();

 private:
  enum class Stage { Time, BodySize, Body, BodyEnd, Count, Name, Size, Open, Contents, Trailing, Done };
  enum class Line { Pending, Whole, Ended };

  struct IncomingFile {
    std::string name;  // as received, Windows-1251
    std::uint64_t size = 0;
  };
  // A received file, named once all is well.
  struct PendingFile {
    ReceivedFile file;
    std::string target;
    std::size_t index = 0;
  };

  void Start();
  void Run();
  bool Step();
  Line TakeLine(std::size_t maxLength);
  bool TakeNumber(std::uint64_t max, std::uint64_t& value, bool& pending);
  void TextFailed();
  void Drop(std::string line);
  bool FitsOnDisk();
  std::string TargetName(const std::string& wireName);
  bool OpenTarget(const std::string& name, PendingFile& file);
  void Publish(PendingFile& pending);
  bool CopyContents();
  void EndFile();
  bool Trailing();
  void EndStream();
  void Note(std::string line) { notes_.push_back(std::move(line)); }

  FileSink sink_;
  std::unique_ptr<GzipReader> reader_;
  Stage stage_ = Stage::Time;
  std::string tempDir_;
  std::string line_;
  fnk::platform::CivilTime time_{};
  std::string body_;
  std::uint64_t bodySize_ = 0;
  std::uint64_t count_ = 0;
  std::vector<IncomingFile> files_;
  IncomingFile file_;
  bool failed_ = false;   // the stream failed: the message is dropped
  bool dropped_ = false;  // dropped for a value over a limit
  // The files: the one being written and those written so far.
  bool spaceOk_ = false;
  std::size_t fileIndex_ = 0;
  PendingFile part_;
  bool partOpen_ = false;
  int writeError_ = 0;
  std::uint64_t moved_ = 0;
  std::vector<PendingFile> pending_;
  std::size_t held_ = 0;  // pending_[held_..] are still unnamed
  std::map<std::string, std::string> stems_;
  std::vector<std::string> paths_;
  std::uint64_t trailing_ = 0;
  std::shared_ptr<Message> result_;
  std::exception_ptr error_;
  std::vector<std::string> notes_;  // level-1 lines held until Finish()
};

}  // namespace transport
