// tr_codec: writes one frame for a host text, or decodes a frame file into a
// temporary directory and prints the received-message record.
//
//   tr_codec [--log FILE] encode <frame-file> <level> <host text>
//   tr_codec [--log FILE] decode <frame-file> [tempdir]
//
// The host text is as for the send exports: "path|path|;body" or ";body".
// A relative log path is taken from the current folder.
// Exit codes: 0 done, 1 failed (also when any received file could not be
// written), 2 usage.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <fnk/platform/number_format.hpp>

#include "frame/frame_header.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "codec/payload_codec.hpp"
#include "files/temp_dir.hpp"

namespace {

// The log named by --log, empty without one.
std::string LogFile;

void PrintUsage(std::ostream& out) {
  out << "usage: tr_codec [--log FILE] encode <frame-file> <level> <host text>\n"
         "       tr_codec [--log FILE] decode <frame-file> [tempdir]\n"
         "exit status: 0 done, 1 failed (also a received file that was not written), 2 usage\n";
}

int Usage() {
  PrintUsage(std::cerr);
  return 2;
}

// Where the reason of a failure the library only logs can be read.
std::string LogHint() {
  return LogFile.empty() ? "--log FILE records why" : "see the log " + LogFile;
}

// Why `path` cannot be opened with `flags`, in plain words; empty when it can
// (the descriptor is then in `fd`).
std::string OpenProblem(const std::string& path, int flags, int& fd) {
  fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EISDIR ? "it is a directory" : std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fd = -1;
    return "it is a directory";
  }
  return std::string();
}

// The whole of a file; false with `problem` set when it cannot be read.
bool ReadWhole(const std::string& path, std::string& bytes, std::string& problem) {
  int fd = -1;
  problem = OpenProblem(path, O_RDONLY, fd);
  if (!problem.empty()) return false;
  char chunk[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      problem = std::strerror(errno);
      break;
    }
  }
  ::close(fd);
  return problem.empty();
}

// Writes `bytes` as the whole of `path`; false with `problem` set.
bool WriteWhole(const std::string& path, std::string_view bytes, std::string& problem) {
  int fd = -1;
  problem = OpenProblem(path, O_WRONLY | O_CREAT | O_TRUNC, fd);
  if (!problem.empty()) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      problem = std::strerror(n < 0 ? errno : EIO);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && problem.empty()) problem = std::strerror(errno);
  return problem.empty();
}

// Every byte outside printable ASCII as "\xHH": a frame header is binary.
std::string Escaped(std::string_view bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      out += Hex[b >> 4];
      out += Hex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// Empty when the log can be written at `path`, else why not.
std::string LogPathProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a directory";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ENOENT) {
      // The log creates one missing folder level itself.
      const std::string parent = std::filesystem::path(path).parent_path().string();
      if (!parent.empty() && ::access(std::filesystem::path(parent).parent_path().c_str(), W_OK) == 0 &&
          ::stat(parent.c_str(), &st) != 0) {
        return std::string();
      }
    }
    return std::strerror(errno);
  }
  ::close(fd);
  return std::string();
}

// Empty when the attachment can be read, else why not.
std::string AttachmentProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return directory ? "it is a directory" : std::string();
}

// Why a received file could not be written into `dir` as `name` (the name
// the same payload got in a scratch folder; empty when it got none there).
std::string WriteProblem(const std::string& dir, const std::string& name) {
  if (name.empty()) return "its name is not a safe file name";
  struct stat st {};
  if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return "a directory of that name is in the way";
  }
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) return std::strerror(errno);
  if (fd >= 0) ::close(fd);
  if (::access(dir.c_str(), W_OK) != 0) return std::strerror(errno);
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail * fs.f_frsize < (64u << 20)) {
    return "not enough free space";
  }
  return LogHint();
}

// The names the files of `payload` get in a fresh scratch folder, by place.
std::vector<std::string> ScratchNames(std::string_view payload, std::size_t count) {
  std::vector<std::string> names(count);
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "tr_codec_XXXXXX").string();
  if (ec || !::mkdtemp(pattern.data())) return names;
  const std::string saved = transport::GetTempDir();
  transport::SetTempDir(pattern);
  try {
    const auto scratch = transport::DeserializeMessage(payload, transport::FileSink::Disk);
    for (std::size_t i = 0; scratch && i < count && i < scratch->Files().size(); ++i) {
      names[i] = std::filesystem::path(scratch->Files()[i]).filename().string();
    }
  } catch (const std::exception&) {
  }
  transport::SetTempDir(saved);
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return names;
}

int Encode(const std::string& frameFile, const std::string& levelText, const std::string& text) {
  std::int64_t level = 0;
  if (!fnk::platform::ParseSigned(levelText, -1, 9, level)) {
    std::cerr << "tr_codec: level must be -1 to 9, got \"" << levelText << "\"\n";
    return 2;
  }
  transport::SetCompressionLevel(static_cast<int>(level));
  const auto message =
      transport::Message::CreateOutgoing(transport::PeerAddress("0.0.0.0", 0), text, false);
  for (const std::string& path : message->Files()) {
    const std::string problem = AttachmentProblem(path);
    if (!problem.empty()) {
      std::cerr << "tr_codec: Failed to check file! Filename " << path << ": " << problem << "\n";
      return 1;
    }
  }
  const std::string frame = transport::SerializeFrame(transport::MessageTag, message);
  std::string problem;
  if (!WriteWhole(frameFile, frame, problem)) {
    std::cerr << "tr_codec: cannot write " << frameFile << ": " << problem << "\n";
    return 1;
  }
  std::cerr << "tr_codec: wrote " << frame.size() << " bytes (" << message->Files().size()
            << " files) to " << frameFile << "\n";
  return 0;
}

int Decode(const std::string& frameFile, const std::string& tempDir) {
  std::string bytes;
  std::string problem;
  if (!ReadWhole(frameFile, bytes, problem)) {
    std::cerr << "tr_codec: cannot read " << frameFile << ": " << problem << "\n";
    return 1;
  }
  transport::FrameReader reader;
  transport::FrameReader::Status status = transport::FrameReader::Status::NeedMore;
  const std::size_t used = reader.Feed(bytes.data(), bytes.size(), status);
  if (status == transport::FrameReader::Status::BadHeader) {
    std::cerr << "tr_codec: bad frame header: \"" << Escaped(reader.HeaderText()) << "\"\n";
    return 1;
  }
  if (status != transport::FrameReader::Status::FrameReady) {
    std::cerr << "tr_codec: the frame is incomplete (" << bytes.size() << " bytes)\n";
    return 1;
  }
  if (used != bytes.size()) {
    std::cerr << "tr_codec: " << bytes.size() - used << " bytes after the frame ignored\n";
  }
  if (!tempDir.empty()) {
    if (::mkdir(tempDir.c_str(), 0700) != 0 && errno != EEXIST) {
      std::cerr << "tr_codec: cannot create " << tempDir << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    transport::SetTempDir(tempDir);
  }
  const bool ordinary = reader.Tag() == transport::MessageTag;
  const transport::FrameBody payload = reader.TakePayload();
  const auto message = transport::DeserializeMessage(
      payload.View(), ordinary ? transport::FileSink::Disk : transport::FileSink::Discard);
  if (!message) {
    std::cerr << "tr_codec: the payload was dropped (" << LogHint() << ")\n";
    return 1;
  }
  if (!ordinary) std::cerr << "tr_codec: technical frame; its files were not written\n";
  std::cout << message->ToText() << "\n";
  const std::vector<std::string>& files = message->Files();
  std::vector<std::string> names;
  int result = 0;
  for (std::size_t i = 0; ordinary && i < files.size(); ++i) {
    if (!files[i].empty()) continue;
    if (names.empty()) names = ScratchNames(payload.View(), files.size());
    const std::string dir = transport::GetTempDir();
    std::cerr << "tr_codec: file " << i + 1 << " of " << files.size() << " ("
              << (names[i].empty() ? std::string("unnamed") : "\"" + Escaped(names[i]) + "\"")
              << ") was not written to " << dir << ": " << WriteProblem(dir, names[i]) << "\n";
    result = 1;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    PrintUsage(std::cout);
    return 0;
  }
  try {
    if (argc > at + 1 && std::string(argv[at]) == "--log") {
      std::error_code ec;
      const std::filesystem::path log = std::filesystem::absolute(argv[at + 1], ec);
      const std::string problem = ec ? ec.message() : LogPathProblem(log.string());
      if (!problem.empty()) {
        std::cerr << "tr_codec: cannot write the log " << argv[at + 1] << ": " << problem << "\n";
        return 1;
      }
      try {
        transport::SetLogPath(log.string());
      } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "tr_codec: cannot write the log " << argv[at + 1] << ": " << e.code().message()
                  << "\n";
        return 1;
      }
      LogFile = log.string();
      transport::LogLevel.store(3);
      at += 2;
    }
    if (argc <= at) return Usage();
    const std::string command = argv[at];
    int result = 2;
    if (command == "encode" && argc == at + 4) {
      result = Encode(argv[at + 1], argv[at + 2], argv[at + 3]);
    } else if (command == "decode" && (argc == at + 2 || argc == at + 3)) {
      result = Decode(argv[at + 1], argc == at + 3 ? argv[at + 2] : "");
    } else {
      result = Usage();
    }
    transport::CloseLog();
    return result;
  } catch (const std::exception& e) {
    std::cerr << "tr_codec: " << e.what() << "\n";
    transport::CloseLog();
    return 1;
  }
}
