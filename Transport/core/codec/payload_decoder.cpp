#include "codec/payload_decoder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fnk/platform/ascii.hpp>
#include <fnk/platform/number_format.hpp>

#include "files/held_files.hpp"
#include "files/temp_dir.hpp"
#include "frame/limits.hpp"
#include "frame/partial_frames.hpp"
#include "log/log.hpp"
#include "message/uuid_text.hpp"

namespace transport {
namespace {

// Complete received files of one message held open, unnamed, until the
// message is known to be whole; past this many (or the process's cap on
// held descriptors), they wait closed under hidden names.
constexpr std::size_t HeldOpenFiles = 64;
// What the decoder's memory account counts: the inflate state with the input
// it keeps, made once this much input has come; and per file, its name and
// the entries that follow it.
constexpr std::uint64_t InflateStateInput = 4096;
constexpr std::size_t InflateStateBytes = 160u << 10;
constexpr std::size_t PerFileBytes = 768;
// A table file's name on disk: a UUID stem and its extension.
constexpr std::size_t TableNameBytes = 40;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// A number line: optional leading blanks, then ASCII digits only.
bool ParseNumberLine(std::string_view line, std::uint64_t max, std::uint64_t& value) {
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  return fnk::platform::ParseDigits(line.substr(start), max, value);
}

// The name in a name line: quoted with '&' as escape, or the first word.
// Only its last component is kept (any directory part is ignored), and
// nothing of one longer than a name can be.
std::string NameFromLine(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  std::string name;
  name.reserve(MaxNameBytes + 1);
  auto add = [&name](char c) {
    if (c == '/' || c == '\\') {
      name.clear();
    } else if (name.size() <= MaxNameBytes) {
      name += c;
    }
  };
  if (at < line.size() && line[at] == '"') {
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '&' && at + 1 < line.size()) ++at;
      add(line[at]);
    }
  } else {
    while (at < line.size() && !IsBlank(line[at])) add(line[at++]);
  }
  if (name.size() > MaxNameBytes) name.clear();
  name.shrink_to_fit();
  return name;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string Described(std::string_view what, std::uint64_t value) {
  return std::string(what) + fnk::platform::FormatUnsigned(value);
}

bool EndsWithTableExtension(std::string_view name, std::string_view& stem, std::string_view& ext) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  ext = name.substr(dot);
  if (ext.size() != 4) return false;
  const std::string lower = fnk::platform::AsciiLower(ext);
  if (lower != ".dbf" && lower != ".fpt") return false;
  stem = name.substr(0, dot);
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void PayloadDecoder::Start() {
  if (reader_) return;
  reader_ = std::make_unique<GzipReader>();
  if (sink_ == FileSink::Disk) tempDir_ = GetTempDir();
}

PayloadDecoder::~PayloadDecoder() {
  if (!result_) DiscardPending();  // else its files belong to the message
  if (memory_ != nullptr) memory_->Give(taken_);
}

// Takes memory from the account before the decoder grows by it; false (and
// blocked) when the account has no room for it now.
bool PayloadDecoder::Take(std::size_t bytes) {
  if (memory_ == nullptr || bytes == 0) return true;
  if (sink_ == FileSink::Discard || finishing_) {
    memory_->Take(bytes);
  } else if (!memory_->TryTake(bytes, taken_)) {
    blocked_ = true;
    wanted_ = bytes;
    return false;
  }
  taken_ += bytes;
  return true;
}

void PayloadDecoder::Feed(const char* data, std::size_t size) noexcept {
  if (stage_ == Stage::Done) return;
  try {
    Start();
    if (memory_ != nullptr && fed_ < InflateStateInput && fed_ + size >= InflateStateInput) {
      // The reader makes its inflate state now.
      memory_->Take(InflateStateBytes);
      taken_ += InflateStateBytes;
    }
    fed_ += size;
    reader_->Append(data, size);
    Run();
    if (stage_ == Stage::Done) {
      reader_.reset();  // nothing more is read
    } else {
      reader_->Keep();
    }
  } catch (...) {
    error_ = std::current_exception();
    stage_ = Stage::Done;
  }
}

void PayloadDecoder::Resume() noexcept {
  if (stage_ == Stage::Done || !reader_) {
    blocked_ = false;
    return;
  }
  try {
    Run();
    if (stage_ == Stage::Done) {
      reader_.reset();
    } else {
      reader_->Keep();
    }
  } catch (...) {
    error_ = std::current_exception();
    stage_ = Stage::Done;
    blocked_ = false;
  }
}

std::shared_ptr<Message> PayloadDecoder::Finish() {
  if (stage_ != Stage::Done) {
    try {
      finishing_ = true;
      Start();
      reader_->EndInput();
      Run();
    } catch (...) {
      error_ = std::current_exception();
      stage_ = Stage::Done;
    }
  }
  blocked_ = false;
  reader_.reset();
  for (const std::string& line : notes_) Log(1, line);
  notes_.clear();
  // The message now counts where it goes (the incoming queue).
  if (memory_ != nullptr) memory_->Give(std::exchange(taken_, 0));
  if (error_) {
    DiscardPending();
    result_.reset();
    std::rethrow_exception(error_);
  }
  return result_;
}

void PayloadDecoder::Run() {
  blocked_ = false;
  while (stage_ != Stage::Done && Step()) {
  }
}

// Reads up to LF (dropped) into line_. Ended when the stream ends first or
// the line is longer than maxLength.
PayloadDecoder::Line PayloadDecoder::TakeLine(std::size_t maxLength) {
  for (;;) {
    const std::string_view chunk = reader_->Peek();
    if (chunk.empty()) return reader_->Starved() ? Line::Pending : Line::Ended;
    const std::size_t lf = chunk.find('\n');
    const std::size_t take = lf == std::string_view::npos ? chunk.size() : lf;
    if (line_.size() + take > maxLength) {
      line_.append(chunk.substr(0, maxLength - line_.size()));
      return Line::Ended;
    }
    line_.append(chunk.substr(0, take));
    if (lf != std::string_view::npos) {
      reader_->Consume(lf + 1);
      return Line::Whole;
    }
    reader_->Consume(take);
  }
}

bool PayloadDecoder::TakeNumber(std::uint64_t max, std::uint64_t& value, bool& pending) {
  const Line line = TakeLine(MaxNumberLine);
  pending = line == Line::Pending;
  if (pending) return false;
  const bool ok = line == Line::Whole && ParseNumberLine(line_, max, value);
  line_.clear();
  return ok;
}

// The stream failed inside the text: the lines of the stages not reached.
void PayloadDecoder::TextFailed() {
  failed_ = true;
  if (stage_ == Stage::Time || stage_ == Stage::BodySize || stage_ == Stage::Body ||
      stage_ == Stage::BodyEnd) {
    Note("Error in stream after reading message body!");
  }
  if (sink_ == FileSink::Discard) {
    stage_ = Stage::Done;
    return;
  }
  Note("Error in stream after reading file names/sizes!");
  EndStream();
}

void PayloadDecoder::Drop(std::string line) {
  Note(std::move(line));
  dropped_ = true;
  stage_ = Stage::Done;
}

// One stage, or part of one; false when it waits for more input.
bool PayloadDecoder::Step() {
  bool pending = false;
  switch (stage_) {
    case Stage::Time: {
      const Line line = TakeLine(MaxTimeLine);
      if (line == Line::Pending) return false;
      if (!fnk::platform::ParseIsoBasic(line_, time_)) {
        Note("Error parsing date of incoming message! " + EscapeForLog(line_));
        error_ = std::make_exception_ptr(
            std::runtime_error("Unable to parse the time of the incoming message"));
        stage_ = Stage::Done;
        return true;
      }
      line_.clear();
      if (line != Line::Whole) {
        Note("Error in stream after reading datetime!");
        TextFailed();
        return true;
      }
      stage_ = Stage::BodySize;
      return true;
    }
    case Stage::BodySize:
      if (!TakeNumber(UINT32_MAX, bodySize_, pending)) {
        if (!pending) TextFailed();
        return !pending;
      }
      if (bodySize_ > maxBody_) {
        Drop(Described("Incoming message dropped: body length over the limit! Length ", bodySize_));
        return true;
      }
      stage_ = Stage::BodyRoom;
      return true;
    case Stage::BodyRoom:
      if (!Take(static_cast<std::size_t>(bodySize_))) return false;
      body_.reserve(static_cast<std::size_t>(bodySize_));
      stage_ = Stage::Body;
      return true;
    case Stage::Body:
      while (body_.size() < bodySize_) {
        const std::string_view chunk = reader_->Peek();
        if (chunk.empty()) {
          if (reader_->Starved()) return false;
          TextFailed();
          return true;
        }
        const std::size_t n = std::min<std::size_t>(chunk.size(), bodySize_ - body_.size());
        body_.append(chunk.data(), n);
        reader_->Consume(n);
      }
      stage_ = Stage::BodyEnd;
      return true;
    case Stage::BodyEnd:
      if (reader_->Peek().empty()) {
        if (reader_->Starved()) return false;
        TextFailed();
        return true;
      }
      reader_->Consume(1);
      if (sink_ == FileSink::Discard) {
        // A technical frame carries no files: its body is all that is needed.
        result_ = Message::CreateDecoded(PeerAddress("0.0.0.0", 0), time_, std::move(body_), {});
        stage_ = Stage::Done;
        return true;
      }
      stage_ = Stage::Count;
      return true;
    case Stage::Count:
      if (!TakeNumber(UINT32_MAX, count_, pending)) {
        if (!pending) TextFailed();
        return !pending;
      }
      // Every path must fit the record that hands the message to the host.
      if (count_ > MaxFileCount || count_ * (tempDir_.size() + 3) > RecordCapacity) {
        Drop(Described("Incoming message dropped: too many files! Count ", count_));
        return true;
      }
      recordBytes_ = RecordFixedReserve + body_.size() + 1;
      stage_ = Stage::NameRoom;
      if (count_ == 0) {
        paths_.clear();
        stage_ = Stage::Open;
      }
      return true;
    case Stage::NameRoom:
      if (!Take(PerFileBytes)) return false;
      stage_ = Stage::Name;
      return true;
    case Stage::Name: {
      const Line line = TakeLine(MaxNameLine);
      if (line == Line::Pending) return false;
      if (line != Line::Whole) {
        TextFailed();
        return true;
      }
      file_.name = NameFromLine(line_);
      line_.clear();
      if (!AddName()) return true;
      stage_ = Stage::Size;
      return true;
    }
    case Stage::Size:
      if (!TakeNumber(UINT64_MAX, file_.size, pending)) {
        if (!pending) TextFailed();
        return !pending;
      }
      if (file_.size > MaxFileBytes) {
        Drop(Described("Incoming message dropped: file size over the limit! Size ", file_.size));
        return true;
      }
      files_.push_back(std::move(file_));
      file_ = IncomingFile();
      stage_ = Stage::NameRoom;
      if (files_.size() == count_) {
        paths_.assign(files_.size(), std::string());
        spaceOk_ = FitsOnDisk();
        stage_ = Stage::Open;
      }
      return true;
    case Stage::Open:
      if (fileIndex_ == files_.size()) {
        stage_ = Stage::Trailing;
        return true;
      }
      part_ = ReceivedFile();
      partOpen_ = OpenTarget(spaceOk_ ? TargetName(files_[fileIndex_].name) : std::string());
      writeError_ = 0;
      moved_ = 0;
      stage_ = Stage::Contents;
      return true;
    case Stage::Contents:
      if (!CopyContents()) return false;
      EndFile();
      return true;
    case Stage::Trailing:
      if (!Trailing()) return false;
      EndStream();
      return true;
    case Stage::Done:
      return false;
  }
  return false;
}

// One more name line: its path must fit the record that hands the message
// to the host, or the message is dropped before anything is written.
bool PayloadDecoder::AddName() {
  const std::string name = SafeReceivedName(file_.name);
  std::string_view stem, ext;
  std::size_t bytes = name.size();
  if (!name.empty() && EndsWithTableExtension(name, stem, ext)) bytes = TableNameBytes;
  recordBytes_ += (name.empty() ? 0 : tempDir_.size() + 1 + bytes) + 1;
  if (recordBytes_ <= RecordCapacity) return true;
  Drop(Described("Incoming message dropped: its record is too long! Bytes ", recordBytes_));
  return false;
}

// False (after a line) when the files would not leave the reserve free,
// counting what other messages in progress have announced and not written.
bool PayloadDecoder::FitsOnDisk() {
  std::uint64_t total = 0;
  for (const IncomingFile& file : files_) total += file.size;
  if (disk_.Reserve(tempDir_, total, FreeSpaceReserve)) return true;
  Note(Described("Not enough free space for received files! Bytes ", total));
  return false;
}

// The on-disk name: one safe component; table files get the UUID stem of
// their message.
std::string PayloadDecoder::TargetName(const std::string& wireName) {
  std::string name = SafeReceivedName(wireName);
  std::string_view stem, ext;
  if (name.empty() || !EndsWithTableExtension(name, stem, ext)) return name;
  auto it = stems_.find(std::string(stem));
  if (it == stems_.end()) it = stems_.emplace(std::string(stem), NewUuidText()).first;
  return it->second + std::string(ext);
}

// Opens the unnamed file for one received file; false when it is not written.
bool PayloadDecoder::OpenTarget(const std::string& name) {
  partTarget_.clear();
  if (!name.empty()) {
    partTarget_ = JoinPath(tempDir_, name);
    if (!IsDirectory(partTarget_) && part_.Open(tempDir_)) return true;
  }
  Note("Error occured when try to open file to write!");
  if (name.empty() || IsDirectory(partTarget_) || IsDirectory(tempDir_)) return false;
  if (::mkdir(tempDir_.c_str(), 0700) != 0) {
    Note("Error occured when try to recreate directory to save!");
    return false;
  }
  return part_.Open(tempDir_);
}

// Keeps a complete file until its message is whole: open while this message
// and the process may hold more descriptors, else closed under a hidden name.
void PayloadDecoder::Put(PendingFile& pending) {
  if (openPending_ < HeldOpenFiles && HeldFileDescriptors().TryHold(1)) {
    pending.counted = true;
    ++openPending_;
  } else if (!pending.file.Hide()) {
    ++openPending_;  // stays open: no hidden name could be made
  }
}

// Names a complete file; its list entry stays empty when that fails.
void PayloadDecoder::Publish(PendingFile& pending) {
  const std::string target = JoinPath(tempDir_, TargetName(files_[pending.index].name));
  if (pending.file.Publish(target)) {
    paths_[pending.index] = target;
  } else {
    Note("Error occured when try to open file to write!");
  }
  if (pending.counted) HeldFileDescriptors().Release(1);
  pending.counted = false;
}

void PayloadDecoder::DiscardPending() {
  part_.Discard();
  for (PendingFile& pending : pending_) {
    pending.file.Discard();
    if (pending.counted) HeldFileDescriptors().Release(1);
  }
  pending_.clear();
  openPending_ = 0;
  disk_.Release();
}

// The contents of the current file into its unnamed file; after a failed
// write the rest of it is dropped, keeping the following files in step.
// False when it waits for more input.
bool PayloadDecoder::CopyContents() {
  const std::uint64_t size = files_[fileIndex_].size;
  while (moved_ < size) {
    std::string_view chunk = reader_->Peek();
    if (chunk.empty()) return !reader_->Starved();
    chunk = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(size - moved_, chunk.size())));
    std::size_t done = 0;
    while (partOpen_ && writeError_ == 0 && done < chunk.size()) {
      const ssize_t n = ::write(part_.Fd(), chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        writeError_ = errno;
        chunk = chunk.substr(0, done);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    disk_.Written(done);
    reader_->Consume(chunk.size());
    moved_ += chunk.size();
  }
  return true;
}

void PayloadDecoder::EndFile() {
  const IncomingFile& file = files_[fileIndex_];
  if (moved_ < file.size) {
    Note("Error when writing file: writed less then received size! " + EscapeForLog(file.name) +
         " to " + partTarget_);
    failed_ = true;
  }
  if (writeError_ != 0) Note("Error occured when writing to the out file!");
  if (reader_->Failed()) Note("Error occured in decompressing stream! ");
  if (partOpen_ && writeError_ == 0) {
    pending_.push_back(PendingFile{std::move(part_), fileIndex_});
    Put(pending_.back());
  }
  part_ = ReceivedFile();
  partOpen_ = false;
  ++fileIndex_;
  stage_ = Stage::Open;
  if (failed_) EndStream();
}

// After the last file: at most a little trailing data, then a clean end with
// every CRC-32 and length right. False when it waits for more input.
bool PayloadDecoder::Trailing() {
  for (;;) {
    const std::string_view chunk = reader_->Peek();
    if (chunk.empty() && reader_->Starved()) return false;
    if (chunk.empty() || (reader_->AtChunkStart() && trailing_ > MaxTrailingBytes)) break;
    trailing_ += chunk.size();
    reader_->Consume(chunk.size());
  }
  if (reader_->AtEnd()) return true;
  if (reader_->Failed()) Note("Error occured in decompressing stream! ");
  failed_ = true;
  return true;
}

void PayloadDecoder::EndStream() {
  stage_ = Stage::Done;
  if (failed_) {
    DiscardPending();
    Note("Incoming message dropped: its compressed stream is corrupt or truncated!");
    return;
  }
  for (PendingFile& file : pending_) Publish(file);
  pending_.clear();
  openPending_ = 0;
  disk_.Release();
  result_ = Message::CreateDecoded(PeerAddress("0.0.0.0", 0), time_, std::move(body_),
                                   std::move(paths_));
}

std::shared_ptr<Message> DeserializeMessage(std::string_view payload, FileSink sink) {
  // In pieces, so that the decoder's copy of its input stays small.
  constexpr std::size_t Piece = 256u << 10;
  PayloadDecoder decoder(sink);
  for (std::size_t at = 0; at < payload.size(); at += Piece) {
    decoder.Feed(payload.data() + at, std::min(Piece, payload.size() - at));
  }
  return decoder.Finish();
}

}  // namespace transport
