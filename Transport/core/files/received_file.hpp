#pragma once
// One received file while it is written: an unnamed file in its directory
// (O_TMPFILE) that gets its name only once its message is complete, so no
// half-written file is ever seen or left behind. A complete file may be put
// away under a hidden unique name (".TRpart-" and a UUID) until then, which
// frees its descriptor; where the file system has no unnamed files, such a
// name stands in from the start. Only names this object made are ever
// removed, and only while they still lead to its file.
#include <sys/types.h>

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

  // Closes the file, leaving it under a hidden name in its directory. False
  // (the file stays open) when no such name can be made.
  bool Hide();
  // Puts the file under `target` (closing it), replacing a file of that
  // name. False (and nothing left) on failure.
  bool Publish(const std::string& target);
  bool Published() const { return !published_.empty(); }
  // Removes the file: its hidden name, or its published name while that
  // still leads to it.
  void Discard();

 private:
  bool Link();
  bool Ours(const std::string& name) const;
  void Reset();

  int fd_ = -1;
  std::string dir_;
  std::string part_;       // the hidden name
  std::string published_;  // where the file was put
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace transport
