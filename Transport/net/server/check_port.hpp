#pragma once
// The texts of the CheckPort exchange: request and response bodies, the tag
// pair that tells them apart, and the query identifier.
#include <string>
#include <string_view>

namespace transport {

struct TechTagPair {
  std::string tag1;
  std::string tag2;
  bool operator==(const TechTagPair& other) const {
    return tag1 == other.tag1 && tag2 == other.tag2;
  }
};

// The constant pairs: texts with no destructor, so I/O threads may compare
// against them while the process exits.
struct TechTagConstant {
  std::string_view tag1;
  std::string_view tag2;
  operator TechTagPair() const { return {std::string(tag1), std::string(tag2)}; }
};

inline bool operator==(const TechTagPair& pair, const TechTagConstant& constant) {
  return pair.tag1 == constant.tag1 && pair.tag2 == constant.tag2;
}

inline constexpr TechTagConstant CheckPortRequest{"tech", "CheckPort request"};
inline constexpr TechTagConstant CheckPortResponse{"tech", "CheckPort response"};

// Attributes "tag1" and "tag2" of the element "/message"; empty texts when the
// body is not XML or lacks them.
TechTagPair ParseTechTags(std::string_view body);

// Attribute "uuid" of the element "/message"; empty when absent.
std::string ReadUuid(std::string_view body);

// The host text of a request (passes the message parse; the ";" marks "no files").
std::string CheckPortRequestText(std::string_view uuid);

// The body of a response. The echoed identifier is cut at 256 bytes and
// XML-escaped, so a peer cannot inject markup or grow the reply.
std::string CheckPortResponseText(std::string_view uuid);

}  // namespace transport
