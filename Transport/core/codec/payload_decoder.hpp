#pragma once
// Decodes a payload while it arrives: bytes go in with Feed() as the body is
// read, received files are written as their bytes come, and Finish() gives
// the result once the whole payload is in. What the decoding has to log is
// held back until Finish(), so a payload that never ends leaves no line, no
// file and no message. Files get their names only once the whole message is
// verified.
//
// With a PartialFrames account, the memory the decoder holds (the inflate
// state, the body, the file names) is taken from it before it grows; when
// the account is full the decoder stops (Blocked()) until Resume() finds
// room. A technical frame's share is counted but never waits.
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
#include "files/disk_reservation.hpp"
#include "files/received_file.hpp"
#include "frame/limits.hpp"

namespace transport {

class PartialFrames;

class PayloadDecoder {
 public:
  // Never throws beyond the allocation of the decoder itself: what it needs
  // is made with the first bytes.
  // A body over `maxBody` drops the payload.
  explicit PayloadDecoder(FileSink sink, PartialFrames* memory = nullptr,
                          std::uint64_t maxBody = MaxBodyBytes) noexcept
      : sink_(sink), memory_(memory), maxBody_(maxBody) {}
  // Removes every file of an unfinished payload and gives back its memory.
  ~PayloadDecoder();
  PayloadDecoder(const PayloadDecoder&) = delete;
  PayloadDecoder& operator=(const PayloadDecoder&) = delete;

  // The next bytes of the payload. Never throws: a failure is kept for Finish().
  void Feed(const char* data, std::size_t size) noexcept;
  // Stopped for memory: feed nothing more until Resume() leaves it unblocked.
  bool Blocked() const { return blocked_; }
  // The memory a blocked decoder waits for, and what it holds already.
  std::size_t Wanted() const { return wanted_; }
  std::size_t Held() const { return taken_; }
  // Goes on with the bytes already fed, once memory may be free.
  void Resume() noexcept;
  // The payload is complete. Writes the held lines, then returns the message
  // from "0.0.0.0":0, or nullptr when it was dropped; throws
  // std::runtime_error when the time line cannot be parsed.
  std::shared_ptr<Message> Finish();

 private:
  enum class Stage {
    Time, BodySize, BodyRoom, Body, BodyEnd, Count, NameRoom, Name, Size, Open, Contents, Trailing, Done
  };
  enum class Line { Pending, Whole, Ended };

  struct IncomingFile {
    std::string name;  // last component as received (Windows-1251); empty when unusable
    std::uint64_t size = 0;
  };
  // A complete received file, named once all is well.
  struct PendingFile {
    ReceivedFile file;
    std::size_t index = 0;
    bool counted = false;  // holds one of the process's held descriptors
  };

  void Start();
  void Run();
  bool Step();
  bool Take(std::size_t bytes);
  Line TakeLine(std::size_t maxLength);
  bool TakeNumber(std::uint64_t max, std::uint64_t& value, bool& pending);
  void TextFailed();
  void Drop(std::string line);
  bool AddName();
  bool FitsOnDisk();
  std::string TargetName(const std::string& wireName);
  bool OpenTarget(const std::string& name);
  void Publish(PendingFile& pending);
  void Put(PendingFile& pending);
  bool CopyContents();
  void EndFile();
  bool Trailing();
  void EndStream();
  void DiscardPending();
  void Note(std::string line) { notes_.push_back(std::move(line)); }

  FileSink sink_;
  PartialFrames* memory_;
  std::uint64_t maxBody_;
  std::size_t taken_ = 0;   // from memory_
  std::size_t wanted_ = 0;  // what a blocked decoder waits for
  bool blocked_ = false;
  bool finishing_ = false;
  std::uint64_t fed_ = 0;
  std::unique_ptr<GzipReader> reader_;
  Stage stage_ = Stage::Time;
  std::string tempDir_;
  std::string line_;
  fnk::platform::CivilTime time_{};
  std::string body_;
  std::uint64_t bodySize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t recordBytes_ = 0;  // the record of the message so far
  std::vector<IncomingFile> files_;
  IncomingFile file_;
  bool failed_ = false;   // the stream failed: the message is dropped
  bool dropped_ = false;  // dropped for a value over a limit
  // The files: the one being written and those written so far.
  bool spaceOk_ = false;
  DiskReservation disk_;
  std::size_t fileIndex_ = 0;
  ReceivedFile part_;
  std::string partTarget_;
  bool partOpen_ = false;
  int writeError_ = 0;
  std::uint64_t moved_ = 0;
  std::vector<PendingFile> pending_;
  std::size_t openPending_ = 0;  // pending files still open
  std::map<std::string, std::string> stems_;
  std::vector<std::string> paths_;
  std::uint64_t trailing_ = 0;
  std::shared_ptr<Message> result_;
  std::exception_ptr error_;
  std::vector<std::string> notes_;  // level-1 lines held until Finish()
};

}  // namespace transport
