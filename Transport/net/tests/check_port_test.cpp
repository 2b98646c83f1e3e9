/*
 * Checks each piece of the CheckPort exchange: the exact request and response texts built around
 * one fixed identifier, the reading of their tech tags and uuid attribute, escaping and cutting of
 * echoed identifiers, random query identifiers, and the queue that routes responses to waiting
 * queries. The text tests feed builder output straight back into the parsers, so a change on
 * either side must keep that round trip working.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/check_port.hpp"
#include "server/check_port_response_queue.hpp"
#include "message/message.hpp"
#include "message/uuid_text.hpp"

namespace transport {
namespace {

const std::string U = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(CheckPortTexts, RequestAndResponseAreByteExact) {
  // The two texts differ in more than tag2: the response has a blank before its closing "/>", so
  // both are compared byte for byte.
  EXPECT_EQ(CheckPortRequestText(U),
            ";<message tag1=\"tech\" tag2=\"CheckPort request\" uuid = \"" + U + "\"/>");
  EXPECT_EQ(CheckPortResponseText(U),
            ";<message tag1=\"tech\" tag2=\"CheckPort response\" uuid = \"" + U + "\" />");
}

TEST(CheckPortTexts, TagsOfBodies) {
  struct Case {
    std::string body;
    TechTagPair expected;
  };
  // An element other than message, or text that is not markup, gives two empty tags. A missing
  // tag2 gives an empty second tag. Text after the first element leaves the result unchanged.
  const Case cases[] = {
      {CheckPortRequestText(U).substr(1), CheckPortRequest},
      {CheckPortResponseText(U), CheckPortResponse},  // leading ";" skipped
      {"<message tag1=\"tech\" tag2=\"other\"/>", {"tech", "other"}},
      {"<message tag1=\"tech\"/>", {"tech", ""}},
      {"<other tag1=\"tech\" tag2=\"CheckPort request\"/>", {"", ""}},
      {"not xml at all", {"", ""}},
      {"", {"", ""}},
      {"<message tag1=\"tech\" tag2=\"CheckPort request\"/>garbage<x/>", CheckPortRequest},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseTechTags(c.body), c.expected) << c.body;
  }
}

TEST(CheckPortTexts, UuidAttribute) {
  EXPECT_EQ(ReadUuid(CheckPortRequestText(U)), U);
  EXPECT_EQ(ReadUuid("<message tag1=\"tech\" tag2=\"CheckPort request\"/>"), "");
  EXPECT_EQ(ReadUuid("junk"), "");
}

// A peer-controlled identifier cannot inject markup or grow the reply.
TEST(CheckPortTexts, EchoedUuidIsEscapedAndCut) {
  EXPECT_EQ(CheckPortResponseText("a\"/><x y=\"&<>"),
            ";<message tag1=\"tech\" tag2=\"CheckPort response\" uuid = "
            "\"a&quot;/&gt;&lt;x y=&quot;&amp;&lt;&gt;\" />");
  // An identifier of 1000 characters comes back as 256, which puts a ceiling on the size of a
  // response.
  std::string response = CheckPortResponseText(std::string(1000, 'u'));
  EXPECT_EQ(ReadUuid(response), std::string(256, 'u'));
  // Reading undoes the escaping, so the echoed identifier reads back exactly as it was given.
  EXPECT_EQ(ReadUuid(CheckPortResponseText("a\"<&>b")), "a\"<&>b");
  EXPECT_EQ(ParseTechTags(CheckPortResponseText("a\"/><message tag2=\"x")), CheckPortResponse);
  EXPECT_EQ(CheckPortResponseText(""),
            ";<message tag1=\"tech\" tag2=\"CheckPort response\" uuid = \"\" />");
}

TEST(CheckPortTexts, QueryIdentifiersAreRandomVersion4) {
  std::set<std::string> seen;
  // All 1000 identifiers must differ. Each has the version digit 4 at index 14 and one of 8, 9, a
  // or b at index 19, as a random version-4 UUID does.
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewUuidText();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

std::shared_ptr<Message> Response(const std::string& uuid) {
  return Message::CreateTech(PeerAddress("127.0.0.1", 1), CheckPortResponseText(uuid));
}

// Responses reach the query that waits for their uuid; others are dropped.
TEST(CheckPortResponseQueue, RoutesByUuid) {
  CheckPortResponseQueue queue;
  queue.Expect("a");
  queue.Expect("b");
  // Push refuses a uuid that no query announced with Expect, and the response is dropped.
  EXPECT_FALSE(queue.Push("stale", Response("stale")));
  EXPECT_TRUE(queue.Push("b", Response("b")));
  EXPECT_FALSE(queue.Push("b", Response("b")));  // one answer per query is enough
  EXPECT_EQ(PollCheckPortResponse(queue, "a"), "");
  EXPECT_EQ(ReadUuid(PollCheckPortResponse(queue, "b")), "b");
  EXPECT_EQ(PollCheckPortResponse(queue, "b"), "");
  // After Forget, pushes for that uuid are refused and Waiting falls back to zero.
  queue.Forget("a");
  queue.Forget("b");
  EXPECT_FALSE(queue.Push("a", Response("a")));
  EXPECT_EQ(queue.Waiting(), 0u);
}

}  // namespace
}  // namespace transport
