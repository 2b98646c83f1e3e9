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

extern const TechTagPair CheckPortRequest;
extern const TechTagPair CheckPortResponse;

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
