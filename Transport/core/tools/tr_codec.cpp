// tr_codec: writes one frame for a host text, or decodes a frame file into a
// temporary directory and prints the received-message record.
//
//   tr_codec [--log FILE] encode <frame-file> <level> <host text>
//   tr_codec [--log FILE] decode <frame-file> [tempdir]
//
// The host text is as for the send exports: "path|path|;body" or ";body".
// Exit codes: 0 done, 1 failed, 2 usage.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <fnk/platform/number_format.hpp>

#include "frame_header.hpp"
#include "log.hpp"
#include "message.hpp"
#include "payload_codec.hpp"
#include "temp_dir.hpp"

namespace {

int Usage() {
  std::cerr << "usage: tr_codec [--log FILE] encode <frame-file> <level> <host text>\n"
               "       tr_codec [--log FILE] decode <frame-file> [tempdir]\n";
  return 2;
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
  const std::string frame = transport::SerializeFrame(transport::MessageTag, message);
  std::ofstream out(frameFile, std::ios::binary | std::ios::trunc);
  out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
  out.close();
  if (!out) {
    std::cerr << "tr_codec: cannot write " << frameFile << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cerr << "tr_codec: wrote " << frame.size() << " bytes (" << message->Files().size()
            << " files) to " << frameFile << "\n";
  return 0;
}

int Decode(const std::string& frameFile, const std::string& tempDir) {
  std::ifstream in(frameFile, std::ios::binary);
  if (!in) {
    std::cerr << "tr_codec: cannot read " << frameFile << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  transport::FrameReader reader;
  transport::FrameReader::Status status = transport::FrameReader::Status::NeedMore;
  const std::size_t used = reader.Feed(bytes.data(), bytes.size(), status);
  if (status == transport::FrameReader::Status::BadHeader) {
    std::cerr << "tr_codec: bad frame header: \"" << transport::EscapeForLog(reader.HeaderText())
              << "\"\n";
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
    std::cerr << "tr_codec: the payload was dropped (see the log)\n";
    return 1;
  }
  if (!ordinary) std::cerr << "tr_codec: technical frame; its files were not written\n";
  std::cout << message->ToText() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  try {
    if (argc > at + 1 && std::string(argv[at]) == "--log") {
      transport::SetLogPath(argv[at + 1]);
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
