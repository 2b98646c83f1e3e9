#pragma once
// The payload of a frame: one gzip member carrying the time, the body, the
// file names and sizes and the file contents. Received files go to TempDir.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/gzip_writer.hpp"
#include "message/message.hpp"
#include "codec/payload_source.hpp"

namespace transport {

// The gzip level of every payload; 1 at load; set by the create exports.
void SetCompressionLevel(int level);
int GetCompressionLevel();

// The payload of a message. Logs at level 1 and throws std::runtime_error
// on a failure (nothing is to be sent then).
std::string SerializeMessage(const std::shared_ptr<Message>& message);

// A payload to send: bytes in memory, or a source that makes them while the
// frame is written (a level-0 payload from GzipWriter's block size on, read
// from its files; a compressed payload over SpillFile::MemoryBytes, from an
// unnamed temporary file). The bytes are those of SerializeMessage.
struct EncodedPayload {
  std::string bytes;
  std::unique_ptr<PayloadSource> source;
  std::uint64_t Size() const { return source ? source->Size() : bytes.size(); }
};
// Throws as SerializeMessage, and std::runtime_error when the compressed
// output cannot be written to its temporary file.
EncodedPayload EncodePayload(const std::shared_ptr<Message>& message);

// The whole frame (masked header for `tag`, then the payload) built in one
// buffer, saving the copy of a large payload. Throws as SerializeMessage.
std::string SerializeFrame(std::string_view tag, const std::shared_ptr<Message>& message);

enum class FileSink { Disk, Discard };

// Decodes a whole payload (see PayloadDecoder) into a new message from "0.0.0.0":0. Files are written
// into TempDir (FileSink::Disk) or read and dropped (FileSink::Discard, for
// technical frames). Throws std::runtime_error when the time line cannot be
// parsed (after logging it). Returns nullptr when the payload was dropped
// (a corrupt or truncated stream, or a value over the limits); the reasons
// are logged and no file of it is left behind.
std::shared_ptr<Message> DeserializeMessage(std::string_view payload,
                                            FileSink sink = FileSink::Disk);

// Moves at most `limit` bytes from a file descriptor into the compressor.
// Returns the number of bytes handed to it; *readError gets errno of a
// failed read (else 0).
std::uint64_t CopyStream(std::uint64_t limit, int input, GzipWriter& output, int* readError);
// The on-disk name for a received name: the text after the last "/" or "\",
// converted from Windows-1251 to UTF-8, with every ";" made "_". Empty when
// that is "", ".", "..", longer than 255 bytes or holds control characters
// or "|" (the file is then not written).
std::string SafeReceivedName(std::string_view wireName);

}  // namespace transport
