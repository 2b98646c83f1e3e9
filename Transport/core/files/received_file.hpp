#pragma once
// One received file while it is written: an unnamed file in its directory
// (O_TMPFILE) that gets its name only once it is complete, so no half-written
// file is ever seen or left behind. Where the file system has no unnamed
// files, a hidden ".TRpart-" name stands in until the rename.
#include <string>

namespace transport {

class ReceivedFile {
 public:
  ReceivedFile() = default;
  // Discards the file unless it was published.
  ~ReceivedFile();
  ReceivedFile(ReceivedFile&& other) noexcept;
  ReceivedFile& operator=(ReceivedFile&& other) noexcept;
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  // Opens a new file in `dir` for writing; false (errno set) on failure.
  bool Open(const std::string& dir);
  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Closes the file and puts it under `target`, replacing a file of that
  // name. False (and nothing left) on failure.
  bool Publish(const std::string& target);
  bool Published() const { return !published_.empty(); }
  // Removes the file, also after it was published.
  void Discard();

 private:
  int fd_ = -1;
  std::string part_;       // the hidden name, only without unnamed files
  std::string published_;  // where the file was put
};

}  // namespace transport
