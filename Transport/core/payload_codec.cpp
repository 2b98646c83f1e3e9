/*
 * Converts a message to a gzip-compressed payload and back. When sending, the time line, body
 * length, body, file count, quoted names and sizes are written. Every file is then checked before
 * any file content is copied, all into a GzipWriter capped at one frame. SerializeFrame leaves
 * room for the header and fills it in after compression. Receiving reads the same text back,
 * streams file contents into unnamed files in the temp directory and verifies the stream's clean
 * end. Only then are the files named; on any failure every held file is discarded and the message
 * is dropped.
 */
#include "payload_codec.hpp"

#include "fnk/platform/ascii.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fnk/platform/codepage.hpp>
#include <fnk/platform/number_format.hpp>
#include <fnk/platform/time_format.hpp>

#include "frame_header.hpp"
#include "limits.hpp"
#include "log.hpp"
#include "received_file.hpp"
#include "temp_dir.hpp"
#include "uuid_text.hpp"

namespace transport {
namespace {

// Process-wide level, set by SetCompressionLevel and read afresh by each Serialize.
std::atomic<int> CompressionLevel{1};

// Closes a descriptor when it goes out of scope.
struct FdGuard {
  int fd = -1;
  explicit FdGuard(int f) : fd(f) {}
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  // Non-copyable, so each descriptor is closed exactly once.
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
};

// One buffer of CopyBlockBytes per thread, allocated on first use and reused by every
// file-to-writer copy on that thread, so concurrent senders never share it.
std::vector<char>& ThreadBlock() {
  thread_local std::vector<char> block(CopyBlockBytes);
  return block;
}

// The log gets one text and the caller a different one in the exception.
[[noreturn]] void Fail(std::string_view logLine, std::string error) {
  Log(1, logLine);
  throw std::runtime_error(std::move(error));
}

// The name line: the name between double quotes, '"' and '&' escaped with '&'.
void AppendQuotedName(std::string& out, std::string_view name) {
  // Each '"' or '&' is preceded by '&', e.g. a"b&c becomes "a&"b&&c"; NameFromLine reverses this.
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  out += "\"\n";
}

// size is measured in pass 1, and exactly that many bytes are announced and later copied.
struct OutgoingFile {
  std::string path;
  std::string wireName;
  std::uint64_t size = 0;
};

// Pass 1: every file exists, has a size a receiver accepts, and a name the
// wire can carry.
std::vector<OutgoingFile> CheckFiles(const Message& message) {
  // Every file is checked before any name line is written, so a missing or unsendable file fails
  // the whole message without copying any file content.
  std::vector<OutgoingFile> files;
  files.reserve(message.Files().size());
  for (const std::string& path : message.Files()) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A status error and a missing file fail the same way.
    if (ec || !std::filesystem::exists(status)) {
      Fail("File to send does not exists!", "Failed to check file! Filename " + path);
    }
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
      LogCode(1, "Error determining size of the file: " + path, ec);
      throw std::runtime_error("Failed after getting file size! Name: " + path);
    }
    // Files over MaxFileBytes are rejected here, because ReadText drops a message announcing one.
    if (size > MaxFileBytes) {
      Fail("Error writing file: different sizes! Name " + path,
           "Failed when try to read/write file! Name: " + path);
    }
    const std::string name = std::filesystem::path(path).filename().string();
    std::string wireName;
    // A name holding LF would break the line-based name list. Utf8ToCp1251 fails when a character
    // has no Windows-1251 form.
    if (name.find('\n') != std::string::npos || !fnk::platform::Utf8ToCp1251(name, wireName)) {
      Fail("File name cannot be sent in Windows-1251! Name " + path,
           "Failed to check file! Filename " + path);
    }
    files.push_back({path, std::move(wireName), size});
  }
  return files;
}

// Pass 2: exactly the listed number of bytes of each file, then its end.
void CopyFiles(const std::vector<OutgoingFile>& files, GzipWriter& writer) {
  for (const OutgoingFile& file : files) {
    FdGuard in(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0 || writer.Failed()) {
      Fail("Error open file to read! " + file.path,
           "Failed when try to read/write file! Name: " + file.path);
    }
    int readError = 0;
    // Reads at most the size measured in pass 1.
    const std::uint64_t copied = CopyStream(file.size, in.fd, writer, &readError);
    char extra = 0;
    ssize_t more = 0;
    // After exactly the measured size, one more read must return 0 (end of file). If the file grew
    // since pass 1, more becomes 1; if it shrank, copied falls short.
    if (readError == 0 && copied == file.size) {
      do {
        more = ::read(in.fd, &extra, 1);
      } while (more < 0 && errno == EINTR);
    }
    // Size mismatches are reported only when reading and the writer succeeded; otherwise the next
    // check reports a read or stream error.
    if (readError == 0 && !writer.Failed() && (copied != file.size || more != 0)) {
      Fail("Error writing file: different sizes! Name " + file.path,
           "Failed when try to read/write file! Name: " + file.path);
    }
    if (readError != 0 || more < 0 || writer.Failed()) {
      Fail("Error reading out file! " + file.path,
           "Failed when try to read/write file! Name: " + file.path);
    }
  }
}

// prefix bytes at the start of the output stay free for a frame header, and the writer's limit is
// prefix + MaxFrameBytes. The body is followed by an LF that its announced length does not count.
std::string Serialize(const Message& message, std::size_t prefix) {
  GzipWriter writer(CompressionLevel.load(), prefix, prefix + MaxFrameBytes);
  std::string text = fnk::platform::FormatIsoBasic(message.Time());
  text += '\n';
  text += fnk::platform::FormatUnsigned(message.Body().size());
  text += '\n';
  writer.ExpectInput(text.size() + message.Body().size() + 64);
  writer.Write(text);
  writer.Write(message.Body());
  writer.Write("\n", 1);
  if (writer.Failed()) Fail("Stream failed after datetime!", "Failed after writing date!");

  // Files().size() equals the checked list's size, because CheckFiles throws instead of skipping a
  // file.
  text = fnk::platform::FormatUnsigned(message.Files().size());
  text += '\n';
  const std::vector<OutgoingFile> files = CheckFiles(message);
  std::uint64_t total = 0;
  for (const OutgoingFile& file : files) {
    AppendQuotedName(text, file.wireName);
    text += fnk::platform::FormatUnsigned(file.size);
    text += '\n';
    total += file.size;
  }
  writer.ExpectInput(text.size() + total);
  writer.Write(text);
  CopyFiles(files, writer);
  // A false Finish is reported as a payload too large for one frame.
  if (!writer.Finish()) {
    throw std::runtime_error("Payload is larger than a frame can carry!");
  }
  return writer.TakeOutput();
}

// ----- receiving -----

// Reads up to LF (dropped). False when the stream ends first or the line is
// longer than maxLength.
bool ReadLine(GzipReader& in, std::size_t maxLength, std::string& line) {
  line.clear();
  for (;;) {
    const std::string_view chunk = in.Peek();
    // An empty peek means the stream ended or failed before an LF.
    if (chunk.empty()) return false;
    const std::size_t lf = chunk.find('\n');
    const std::size_t take = lf == std::string_view::npos ? chunk.size() : lf;
    if (line.size() + take > maxLength) {
      line.append(chunk.substr(0, maxLength - line.size()));
      return false;
    }
    line.append(chunk.substr(0, take));
    if (lf != std::string_view::npos) {
      // The LF is consumed but not kept.
      in.Consume(lf + 1);
      return true;
    }
    in.Consume(take);
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// A number line: optional leading blanks, then ASCII digits only.
bool ReadNumber(GzipReader& in, std::uint64_t max, std::uint64_t& value) {
  std::string line;
  // A line over MaxNumberLine or without its LF counts as a failed number.
  if (!ReadLine(in, MaxNumberLine, line)) return false;
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  return fnk::platform::ParseDigits(std::string_view(line).substr(start), max, value);
}

// The name in a name line: quoted with '&' as escape, or the first word.
std::string NameFromLine(std::string_view line) {
  // Unquoted, the name is the first word after leading blanks. Quoted, it runs to the next
  // unescaped '"' or the line end, and '&' takes the next byte literally. For example, the line
  // `"a&"b" 10` gives a"b. A '&' that is the line's last byte is kept as it is.
  std::size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  std::string name;
  if (at < line.size() && line[at] == '"') {
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '&' && at + 1 < line.size()) ++at;
      name += line[at];
    }
    return name;
  }
  while (at < line.size() && !IsBlank(line[at])) name += line[at++];
  return name;
}

struct IncomingFile {
  std::string name;  // as received, Windows-1251
  std::uint64_t size = 0;
};

// What the payload text announced, and whether the stream failed on the way.
struct Incoming {
  std::string tempDir;
  fnk::platform::CivilTime time;
  std::string body;
  std::vector<IncomingFile> files;
  bool streamFailed = false;
};

// A received file, named once all is well.
struct PendingFile {
  ReceivedFile file;
  std::string target;
  std::size_t index = 0;
};

// Received files held open, unnamed, until their message is known to be
// whole; past this many, the oldest complete one is named at once.
constexpr std::size_t HeldOpenFiles = 64;

// Adds '/' unless dir already ends with one; an empty dir gives "/name".
std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string Described(std::string_view what, std::uint64_t value) {
  return std::string(what) + fnk::platform::FormatUnsigned(value);
}

// The extension, dot included, must be exactly 4 bytes and match .dbf or .fpt in any ASCII case.
// For example, "Data.DBF" gives stem "Data" and ext ".DBF", keeping the original case.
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

// lstat does not follow links, so a symbolic link to a directory is not counted as a directory.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The time line, the body and (withFiles) the name and size lines. Throws when the time
// line cannot be parsed; false (after its line) when a value is over a limit.
bool ReadText(GzipReader& in, Incoming& incoming, bool withFiles) {
  std::string line;
  const bool timeLineWhole = ReadLine(in, MaxTimeLine, line);
  if (!fnk::platform::ParseIsoBasic(line, incoming.time)) {
    Log(1, "Error parsing date of incoming message! " + EscapeForLog(line));
    throw std::runtime_error("Unable to parse the time of the incoming message");
  }
  bool& failed = incoming.streamFailed;
  failed = !timeLineWhole;
  if (failed) Log(1, "Error in stream after reading datetime!");

  std::uint64_t bodySize = 0;
  if (!failed && !ReadNumber(in, UINT32_MAX, bodySize)) failed = true;
  // bodySize stays 0 when the number could not be read, so this check fires only on a value
  // actually received.
  if (bodySize > MaxBodyBytes) {
    Log(1, Described("Incoming message dropped: body length over the limit! Length ", bodySize));
    return false;
  }
  if (!failed) {
    incoming.body.resize(static_cast<std::size_t>(bodySize));
    // The body is shrunk to the bytes actually decoded; a short body, or no byte left for its line
    // end, marks the stream failed.
    incoming.body.resize(in.Read(incoming.body.data(), incoming.body.size()));
    char lf = 0;
    if (incoming.body.size() != bodySize || in.Read(&lf, 1) != 1) failed = true;
  }
  if (failed) Log(1, "Error in stream after reading message body!");
  // A Discard sink reads no file list, and the rest of the payload is ignored.
  if (!withFiles) return true;

  std::uint64_t count = 0;
  if (!failed && !ReadNumber(in, UINT32_MAX, count)) failed = true;
  // Every path must fit the record that hands the message to the host.
  if (count > MaxFileCount || count * (incoming.tempDir.size() + 3) > RecordCapacity) {
    Log(1, Described("Incoming message dropped: too many files! Count ", count));
    return false;
  }
  // Stops at the first failed line; the files read before it stay in the list.
  for (std::uint64_t i = 0; i < count && !failed; ++i) {
    IncomingFile file;
    if (!ReadLine(in, MaxNameLine, line)) {
      failed = true;
      break;
    }
    file.name = NameFromLine(line);
    if (!ReadNumber(in, UINT64_MAX, file.size)) {
      failed = true;
      break;
    }
    if (file.size > MaxFileBytes) {
      Log(1, Described("Incoming message dropped: file size over the limit! Size ", file.size));
      return false;
    }
    incoming.files.push_back(std::move(file));
  }
  if (failed) Log(1, "Error in stream after reading file names/sizes!");
  return true;
}

// False (after a line) when the files would not leave the reserve free.
bool FitsOnDisk(const Incoming& incoming) {
  std::uint64_t total = 0;
  for (const IncomingFile& file : incoming.files) total += file.size;
  struct statvfs vfs {};
  if (total == 0 || ::statvfs(incoming.tempDir.c_str(), &vfs) != 0) return true;
  const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (available >= FreeSpaceReserve && available - FreeSpaceReserve >= total) return true;
  Log(1, Described("Not enough free space for received files! Bytes ", total));
  return false;
}

// The on-disk name: one safe component; table files get the UUID stem of
// their message.
std::string TargetName(const std::string& wireName, std::map<std::string, std::string>& stems) {
  std::string name = SafeReceivedName(wireName);
  std::string_view stem, ext;
  if (name.empty() || !EndsWithTableExtension(name, stem, ext)) return name;
  auto it = stems.find(std::string(stem));
  if (it == stems.end()) it = stems.emplace(std::string(stem), NewUuidText()).first;
  return it->second + std::string(ext);
}

// Opens the unnamed file for one received file; false when it is not written.
bool OpenTarget(const std::string& tempDir, const std::string& name, PendingFile& file) {
  if (!name.empty()) {
    file.target = JoinPath(tempDir, name);
    if (!IsDirectory(file.target) && file.file.Open(tempDir)) return true;
  }
  Log(1, "Error occured when try to open file to write!");
  if (name.empty() || IsDirectory(file.target) || IsDirectory(tempDir)) return false;
  if (::mkdir(tempDir.c_str(), 0700) != 0) {
    Log(1, "Error occured when try to recreate directory to save!");
    return false;
  }
  return file.file.Open(tempDir);
}

// Names a complete file; its list entry stays empty when that fails.
void Publish(PendingFile& pending, std::vector<std::string>& paths) {
  if (pending.file.Publish(pending.target)) {
    paths[pending.index] = pending.target;
  } else {
    Log(1, "Error occured when try to open file to write!");
  }
}

// The contents, in list order, into unnamed files; `paths` gets the names
// of files named early. Stops at the first stream failure.
std::vector<PendingFile> ReceiveFiles(GzipReader& in, FileSink sink, Incoming& incoming,
                                      std::vector<std::string>& paths) {
  const bool spaceOk = sink == FileSink::Disk && FitsOnDisk(incoming);
  std::vector<PendingFile> pending;
  std::size_t held = 0;  // pending[held..] are still open
  std::map<std::string, std::string> stems;
  for (std::size_t i = 0; i < incoming.files.size(); ++i) {
    const IncomingFile& file = incoming.files[i];
    PendingFile part;
    part.index = i;
    bool open = false;
    if (sink == FileSink::Disk) {
      open = OpenTarget(incoming.tempDir, spaceOk ? TargetName(file.name, stems) : std::string(),
                        part);
    }
    int writeError = 0;
    // Descriptor -1 makes CopyStream consume the bytes without writing them.
    std::uint64_t moved = CopyStream(file.size, in, open ? part.file.Fd() : -1, &writeError);
    if (writeError != 0) {
      // Keep the following files in step: drop the rest of this one.
      int ignored = 0;
      moved += CopyStream(file.size - moved, in, -1, &ignored);
    }
    // Fewer bytes than announced means the payload ended early; the stream is marked failed and
    // the loop stops.
    if (moved < file.size) {
      Log(1, "Error when writing file: writed less then received size! " + EscapeForLog(file.name) +
                 " to " + part.target);
      incoming.streamFailed = true;
    }
    if (writeError != 0) Log(1, "Error occured when writing to the out file!");
    if (in.Failed()) Log(1, "Error occured in decompressing stream! ");
    // Only files opened and written without error are kept for naming.
    if (open && writeError == 0) {
      pending.push_back(std::move(part));
      if (pending.size() - held > HeldOpenFiles) Publish(pending[held++], paths);
    }
    if (incoming.streamFailed) break;
  }
  return pending;
}

// After the last file: at most a little trailing data, then a clean end with
// every CRC-32 and length right.
bool StreamEndsWell(GzipReader& in) {
  std::uint64_t trailing = 0;
  for (std::string_view chunk = in.Peek(); !chunk.empty() && trailing <= MaxTrailingBytes;
       chunk = in.Peek()) {
    trailing += chunk.size();
    in.Consume(chunk.size());
  }
  if (in.AtEnd()) return true;
  if (in.Failed()) Log(1, "Error occured in decompressing stream! ");
  return false;
}

// Names the files still unnamed.
void CommitFiles(std::vector<PendingFile>& pending, std::vector<std::string>& paths) {
  for (PendingFile& file : pending) {
    if (!file.file.Published()) Publish(file, paths);
  }
}

}  // namespace

// The level is stored as given, with no range check here.
void SetCompressionLevel(int level) { CompressionLevel.store(level); }

int GetCompressionLevel() { return CompressionLevel.load(); }

// Prefix 0 gives the bare compressed payload with no header room.
std::string SerializeMessage(const std::shared_ptr<Message>& message) {
  return Serialize(*message, 0);
}

std::string SerializeFrame(std::string_view tag, const std::shared_ptr<Message>& message) {
  // Serialize leaves HeaderSize bytes at the front. The header announces the payload length, the
  // frame size minus HeaderSize, and is copied over those bytes.
  std::string frame = Serialize(*message, HeaderSize);
  const auto header = EncodeHeader(tag, static_cast<std::uint32_t>(frame.size() - HeaderSize));
  std::memcpy(frame.data(), header.data(), HeaderSize);
  return frame;
}

// Reads block-sized pieces until limit, end of file, a read error (errno kept in readError) or a
// writer failure; EINTR is retried. Returns the bytes handed to the writer.
std::uint64_t CopyStream(std::uint64_t limit, int input, GzipWriter& output, int* readError) {
  std::vector<char>& block = ThreadBlock();
  std::uint64_t total = 0;
  *readError = 0;
  while (total < limit && !output.Failed()) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - total, block.size()));
    const ssize_t n = ::read(input, block.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      *readError = errno;
      break;
    }
    if (n == 0) break;
    output.Write(block.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

// Output -1 consumes bytes without writing them. Partial writes are looped, and EINTR is retried.
// On a write error only the bytes written are consumed and counted, leaving the rest for the
// caller to drain.
std::uint64_t CopyStream(std::uint64_t limit, GzipReader& input, int output, int* writeError) {
  std::uint64_t total = 0;
  *writeError = 0;
  while (total < limit) {
    std::string_view chunk = input.Peek();
    if (chunk.empty()) break;
    chunk = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(limit - total, chunk.size())));
    if (output >= 0) {
      std::size_t done = 0;
      while (done < chunk.size()) {
        const ssize_t n = ::write(output, chunk.data() + done, chunk.size() - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          *writeError = errno;
          input.Consume(done);
          return total + done;
        }
        done += static_cast<std::size_t>(n);
      }
    }
    input.Consume(chunk.size());
    total += chunk.size();
  }
  return total;
}

// Keeps the part after the last '/' or '\', e.g. "..\dir\a.txt" gives "a.txt". Empty, ".", "..",
// control bytes and '|' (the host's path separator) give an empty result, as does a UTF-8 name
// over 255 bytes. An empty result means the file is not stored.
std::string SafeReceivedName(std::string_view wireName) {
  const std::size_t cut = wireName.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? wireName : wireName.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return {};
  for (char c : last) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '|') return {};
  }
  std::string name = fnk::platform::Cp1251ToUtf8(last);
  if (name.size() > 255) return {};
  return name;
}

std::shared_ptr<Message> DeserializeMessage(std::string_view payload, FileSink sink) {
  GzipReader in(payload);
  Incoming incoming;
  // Only the Disk sink uses a temp directory; with Discard it stays empty.
  incoming.tempDir = sink == FileSink::Disk ? GetTempDir() : std::string();
  if (!ReadText(in, incoming, sink == FileSink::Disk)) return nullptr;
  if (sink == FileSink::Discard) {
    // A technical frame carries no files: its body is all that is needed.
    if (incoming.streamFailed) return nullptr;
    return Message::CreateDecoded(PeerAddress("0.0.0.0", 0), incoming.time,
                                  std::move(incoming.body), {});
  }

  // One entry per announced file, filled by Publish; an entry stays empty for a file not stored.
  std::vector<std::string> paths(incoming.files.size());
  std::vector<PendingFile> pending;
  if (!incoming.streamFailed) {
    pending = ReceiveFiles(in, sink, incoming, paths);
    if (!incoming.streamFailed && !StreamEndsWell(in)) incoming.streamFailed = true;
  }
  if (incoming.streamFailed) {
    // Every held file is discarded, so nothing from a broken message is kept as a named file.
    for (PendingFile& file : pending) file.file.Discard();
    Log(1, "Incoming message dropped: its compressed stream is corrupt or truncated!");
    return nullptr;
  }
  CommitFiles(pending, paths);
  return Message::CreateDecoded(PeerAddress("0.0.0.0", 0), incoming.time, std::move(incoming.body),
                                std::move(paths));
}

}  // namespace transport
