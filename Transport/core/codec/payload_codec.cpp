#include "codec/payload_codec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fnk/platform/codepage.hpp>
#include <fnk/platform/number_format.hpp>
#include <fnk/platform/time_format.hpp>

#include "codec/spill_file.hpp"
#include "codec/stored_payload.hpp"
#include "files/held_files.hpp"
#include "frame/frame_header.hpp"
#include "frame/limits.hpp"
#include "log/log.hpp"

namespace transport {
namespace {

std::atomic<int> CompressionLevel{1};

// Closes a descriptor when it goes out of scope.
struct FdGuard {
  int fd = -1;
  explicit FdGuard(int f) : fd(f) {}
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
};

// Not cleared: only the bytes read into it are used.
char* ThreadBlock() {
  thread_local std::unique_ptr<char[]> block(new char[CopyBlockBytes]);
  return block.get();
}

[[noreturn]] void Fail(std::string_view logLine, std::string error) {
  Log(1, logLine);
  throw std::runtime_error(std::move(error));
}

// The name line: the name between double quotes, '"' and '&' escaped with '&'.
void AppendQuotedName(std::string& out, std::string_view name) {
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  out += "\"\n";
}

struct OutgoingFile {
  std::string path;
  std::string wireName;
  std::uint64_t size = 0;
};

// Pass 1: every file exists, has a size a receiver accepts, and a name the
// wire can carry.
std::vector<OutgoingFile> CheckFiles(const Message& message) {
  std::vector<OutgoingFile> files;
  files.reserve(message.Files().size());
  for (const std::string& path : message.Files()) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
      Fail("File to send does not exists!", "Failed to check file! Filename " + path);
    }
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
      LogCode(1, "Error determining size of the file: " + path, ec);
      throw std::runtime_error("Failed after getting file size! Name: " + path);
    }
    if (size > MaxFileBytes) {
      Fail("Error writing file: different sizes! Name " + path,
           "Failed when try to read/write file! Name: " + path);
    }
    const std::string name = std::filesystem::path(path).filename().string();
    std::string wireName;
    if (name.find('\n') != std::string::npos || !fnk::platform::Utf8ToCp1251(name, wireName)) {
      Fail("File name cannot be sent in Windows-1251! Name " + path,
           "Failed to check file! Filename " + path);
    }
    files.push_back({path, std::move(wireName), size});
  }
  return files;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Pass 2: exactly the listed number of bytes of each file, then its end;
// a file written while it is copied (its size or modification time moved)
// fails as one whose size changed.
void CopyFiles(const std::vector<OutgoingFile>& files, GzipWriter& writer) {
  for (const OutgoingFile& file : files) {
    FdGuard in(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat before {};
    if (in.fd < 0 || writer.Failed() || ::fstat(in.fd, &before) != 0) {
      Fail("Error open file to read! " + file.path,
           "Failed when try to read/write file! Name: " + file.path);
    }
    int readError = 0;
    const std::uint64_t copied = CopyStream(file.size, in.fd, writer, &readError);
    char extra = 0;
    ssize_t more = 0;
    struct stat after {};
    if (readError == 0 && copied == file.size) {
      do {
        more = ::read(in.fd, &extra, 1);
      } while (more < 0 && errno == EINTR);
      if (more == 0 && (::fstat(in.fd, &after) != 0 || after.st_size != before.st_size ||
                        !SameTime(after.st_mtim, before.st_mtim))) {
        more = 1;
      }
    }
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

// The time line, the body length line and the body.
void WriteHead(GzipWriter& writer, const Message& message) {
  std::string text = fnk::platform::FormatIsoBasic(message.Time());
  text += '\n';
  text += fnk::platform::FormatUnsigned(message.Body().size());
  text += '\n';
  writer.ExpectInput(text.size() + message.Body().size() + 64);
  writer.Write(text);
  writer.Write(message.Body());
  writer.Write("\n", 1);
  if (writer.Failed()) Fail("Stream failed after datetime!", "Failed after writing date!");
}

// The file count line and each file's name and size lines; *total gets the
// sum of the sizes.
std::string FileLines(const std::vector<OutgoingFile>& files, std::uint64_t* total) {
  std::string text = fnk::platform::FormatUnsigned(files.size());
  text += '\n';
  *total = 0;
  for (const OutgoingFile& file : files) {
    AppendQuotedName(text, file.wireName);
    text += fnk::platform::FormatUnsigned(file.size);
    text += '\n';
    *total += file.size;
  }
  return text;
}

// The rest of the payload after the head; the output goes to `spill` past
// its memory bound when one is given.
std::string Finish(GzipWriter& writer, const std::vector<OutgoingFile>& files,
                   const std::string& lines, std::uint64_t total, SpillFile* spill) {
  if (spill != nullptr) writer.SpillTo(spill, SpillFile::MemoryBytes);
  writer.ExpectInput(lines.size() + total);
  writer.Write(lines);
  CopyFiles(files, writer);
  if (!writer.Finish()) {
    throw std::runtime_error("Payload is larger than a frame can carry!");
  }
  return writer.TakeOutput();
}

std::string Serialize(const Message& message, std::size_t prefix) {
  GzipWriter writer(CompressionLevel.load(), prefix, prefix + MaxFrameBytes);
  WriteHead(writer, message);
  const std::vector<OutgoingFile> files = CheckFiles(message);
  std::uint64_t total = 0;
  const std::string lines = FileLines(files, &total);
  return Finish(writer, files, lines, total, nullptr);
}

// The files of a level-0 payload sent from them, opened at once: what is
// sent is what they hold now, also when their names are gone by then (a
// deleting send) or lead to other files. Each descriptor is one of the
// process's held descriptors until its file closes.
struct HeldInputs {
  std::vector<StoredPayload::File> files;
  std::size_t held = 0;
  HeldInputs() = default;
  HeldInputs(const HeldInputs&) = delete;
  HeldInputs& operator=(const HeldInputs&) = delete;
  ~HeldInputs() {
    for (StoredPayload::File& file : files) {
      if (file.fd >= 0) ::close(file.fd);
    }
    HeldFileDescriptors().Release(held);
  }
};

// False when the process may not hold that many more descriptors (the files
// are then read at once instead). Fails as CopyFiles would.
bool OpenForLater(const std::vector<OutgoingFile>& files, HeldInputs& inputs) {
  if (!HeldFileDescriptors().TryHold(files.size())) return false;
  inputs.held = files.size();
  inputs.files.reserve(files.size());
  for (const OutgoingFile& file : files) {
    StoredPayload::File& open = inputs.files.emplace_back();
    open.path = file.path;
    open.size = file.size;
    open.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (open.fd < 0 || ::fstat(open.fd, &st) != 0) {
      Fail("Error open file to read! " + file.path, "Failed when try to read/write file! Name: " + file.path);
    }
    if (static_cast<std::uint64_t>(st.st_size) != file.size) {
      Fail("Error writing file: different sizes! Name " + file.path,
           "Failed when try to read/write file! Name: " + file.path);
    }
    open.modified = st.st_mtim;
  }
  return true;
}

// Level 0 from GzipWriter's block size on: the files are read as the frame
// is written. Fails as CopyFiles would when the frame cannot carry it.
std::unique_ptr<PayloadSource> StoredSource(GzipWriter& writer, HeldInputs& inputs, std::string lines) {
  if (!writer.SyncFlush()) Fail("Stream failed after datetime!", "Failed after writing date!");
  const std::uint32_t crc = writer.Crc();
  const std::uint32_t input = writer.InputSize();
  std::string head = writer.TakeOutput();
  std::uint64_t before = lines.size();
  for (const StoredPayload::File& file : inputs.files) {
    before += file.size;
    if (StoredPayload::SizeFor(head.size(), before) > MaxFrameBytes) {
      Fail("Error reading out file! " + file.path, "Failed when try to read/write file! Name: " + file.path);
    }
  }
  auto source = std::make_unique<StoredPayload>(std::move(head), crc, input, std::move(lines),
                                                std::move(inputs.files));
  inputs.files.clear();
  inputs.held = 0;
  return source;
}

}  // namespace

void SetCompressionLevel(int level) { CompressionLevel.store(level); }

int GetCompressionLevel() { return CompressionLevel.load(); }

std::string SerializeMessage(const std::shared_ptr<Message>& message) {
  return Serialize(*message, 0);
}

EncodedPayload EncodePayload(const std::shared_ptr<Message>& message) {
  const int level = CompressionLevel.load();
  GzipWriter writer(level, 0, MaxFrameBytes);
  WriteHead(writer, *message);
  std::vector<OutgoingFile> files = CheckFiles(*message);
  std::uint64_t total = 0;
  std::string lines = FileLines(files, &total);
  EncodedPayload payload;
  HeldInputs inputs;
  if (level == 0 && !writer.InBlocks() && lines.size() + total >= GzipWriter::BlockModeInput &&
      OpenForLater(files, inputs)) {
    payload.source = StoredSource(writer, inputs, std::move(lines));
    return payload;
  }
  auto spill = std::make_unique<SpillFile>();
  payload.bytes = Finish(writer, files, lines, total, spill.get());
  if (spill->Size() > 0) payload.source = std::move(spill);
  return payload;
}

std::string SerializeFrame(std::string_view tag, const std::shared_ptr<Message>& message) {
  std::string frame = Serialize(*message, HeaderSize);
  const auto header = EncodeHeader(tag, static_cast<std::uint32_t>(frame.size() - HeaderSize));
  std::memcpy(frame.data(), header.data(), HeaderSize);
  return frame;
}

std::uint64_t CopyStream(std::uint64_t limit, int input, GzipWriter& output, int* readError) {
  char* const block = ThreadBlock();
  std::uint64_t total = 0;
  *readError = 0;
  while (total < limit && !output.Failed()) {
    // In blocks the file is read straight into the block being filled.
    const auto [room, roomSize] = output.InputRoom();
    char* into = room != nullptr ? reinterpret_cast<char*>(room) : block;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit - total, room != nullptr ? roomSize : CopyBlockBytes));
    const ssize_t n = ::read(input, into, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      *readError = errno;
      break;
    }
    if (n == 0) break;
    if (room != nullptr) {
      output.CommitInput(static_cast<std::size_t>(n));
    } else {
      output.Write(block, static_cast<std::size_t>(n));
    }
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

std::string SafeReceivedName(std::string_view wireName) {
  const std::size_t cut = wireName.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? wireName : wireName.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return {};
  for (char c : last) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '|') return {};
  }
  std::string name = fnk::platform::Cp1251ToUtf8(last);
  if (name.size() > MaxNameBytes) return {};
  // ";" separates the fields of the host's record: a path must not hold it.
  std::replace(name.begin(), name.end(), ';', '_');
  return name;
}

}  // namespace transport
