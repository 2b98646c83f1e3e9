/*
 * Parses SMTP replies incrementally: Feed appends received bytes and TakeLines consumes whole
 * lines, collecting a multi-line reply until a line whose fourth character is a blank or absent.
 * After one malformed input the reader reports kBad for good.
 */
#include "smtp_reply_reader.hpp"

namespace fnk::sa {
namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

SmtpReplyReader::Status SmtpReplyReader::Feed(std::string_view data) {
  if (bad_) return Status::kBad;
  pending_.append(data.data(), data.size());
  Status status = TakeLines();
  if (status == Status::kBad) bad_ = true;
  return status;
}

SmtpReplyReader::Status SmtpReplyReader::TakeLines() {
  for (;;) {
    std::size_t end = pending_.find('\n');
    // Without a line end, more than kMaxLine buffered bytes is bad.
    if (end == std::string::npos) return pending_.size() > kMaxLine ? Status::kBad : Status::kNeedMore;
    if (end > kMaxLine) return Status::kBad;
    std::string_view line(pending_.data(), end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A code of three digits with the first from 2 to 5, then nothing, a blank or "-".
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]) || line[0] < '2' ||
        line[0] > '5' || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      return Status::kBad;
    }
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Every line of one reply must repeat the same code.
    if (lines_ > 0 && code != partial_.code) return Status::kBad;
    if (++lines_ > kMaxLines) return Status::kBad;
    partial_.code = code;
    if (lines_ > 1) partial_.text += '\n';
    // Text after the fourth character, lines joined by "\n": "250-a\r\n250 b\r\n" gives code 250
    // and text "a\nb".
    if (line.size() > 4) partial_.text.append(line.substr(4));
    const bool last = line.size() == 3 || line[3] == ' ';
    // Bytes after the reply stay in pending_ for the next Feed.
    pending_.erase(0, end + 1);
    if (last) {
      reply_ = std::move(partial_);
      partial_ = SmtpReply{};
      lines_ = 0;
      return Status::kDone;
    }
  }
}

}  // namespace fnk::sa
