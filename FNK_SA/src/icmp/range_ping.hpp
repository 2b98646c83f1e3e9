#pragma once
// Echo requests to up to 255 addresses at once; the answering hosts in the order
// of their answers.
#include <cstdint>
#include <string>
#include <vector>

namespace fnk::sa {

struct PingReplyEntry {
  int index = 0;
  std::string address;  // dotted
  std::string name;     // empty when the reverse lookup finds none
};

class RangePing {
 public:
  static constexpr int kMaxRequests = 255;
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr int kTtl = 123;
  static constexpr int kRequestTimeoutMs = 2500;
  static constexpr int kQuietMs = 1500;

  // start and end in host order. False when no ICMP socket opens; otherwise
  // the first 64 answers (none when end is below start).
  static bool Run(std::uint32_t start, std::uint32_t end, std::vector<PingReplyEntry>& entries);
};

}  // namespace fnk::sa
