#pragma once
// An attachment read from a file while the message goes out: opened at once
// without waiting (a FIFO or a device is not a file that can be read), read
// up to the size it had then, so a file that grows meanwhile cannot hold the
// message open.
#include <cstdint>
#include <memory>
#include <string>

#include "mime_message.hpp"

namespace fnk::sa {

class AttachmentFile : public AttachmentSource {
 public:
  // Null when the path names no regular file that can be opened for reading.
  static std::shared_ptr<AttachmentFile> Open(const std::string& path);
  ~AttachmentFile() override;
  AttachmentFile(const AttachmentFile&) = delete;
  AttachmentFile& operator=(const AttachmentFile&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override;

 private:
  AttachmentFile(int fd, std::uint64_t size) : fd_(fd), left_(size) {}
  int fd_;
  std::uint64_t left_;
};

}  // namespace fnk::sa
