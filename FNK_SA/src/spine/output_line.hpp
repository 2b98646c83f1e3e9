#pragma once
// Writes an operation's output file line by line in text mode (LF reaches the
// file as CR LF). The file stays open for the writer's life; each line reaches
// it at once with one write. A line that cannot be written is dropped and
// remembered: Failed() then tells the operation to report failure.
#include <string>
#include <string_view>

#include "spine/output_file.hpp"

namespace fnk::sa {

class OutputLineWriter {
 public:
  // Opens the file in its folder for appending (created 0600 when missing, a
  // link not followed, only a regular file).
  explicit OutputLineWriter(const OutputFile& file);
  ~OutputLineWriter();
  OutputLineWriter(const OutputLineWriter&) = delete;
  OutputLineWriter& operator=(const OutputLineWriter&) = delete;

  // printf-style; false when the line was dropped.
  bool AppendOutputLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Append(std::string_view text);

  // True when the file could not be opened or any line was dropped.
  bool Failed() const { return failed_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace fnk::sa
