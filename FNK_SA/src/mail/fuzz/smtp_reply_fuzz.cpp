/*
 * Fuzzes the SMTP reply reader with input split into two reads. Every reply it completes must have
 * a code from 200 to 599.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "smtp_reply_reader.hpp"

// The first byte picks where the input is cut into two reads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The cut ranges over 0 to the text length, so either piece can be empty.
  std::size_t cut = data[0] % (text.size() + 1);
  fnk::sa::SmtpReplyReader reader;
  auto status = reader.Feed(text.substr(0, cut));
  if (status != fnk::sa::SmtpReplyReader::Status::kBad) status = reader.Feed(text.substr(cut));
  // Empty text is fed after each complete reply until the status is no longer kDone.
  while (status == fnk::sa::SmtpReplyReader::Status::kDone) {
    int code = reader.reply().code;
    if (code < 200 || code > 599) std::abort();
    status = reader.Feed({});
  }
  return 0;
}
