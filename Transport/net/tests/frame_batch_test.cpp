// A batch of frames written as one buffer sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/frame_batch.hpp"
#include "message/message.hpp"
#include "codec/payload_codec.hpp"

namespace transport::test {
namespace {

// Tests FrameBatch, which collects frames and unencoded outgoing messages and, after Encode(),
// exposes them as one buffer sequence for a single write. Joined calls Encode and concatenates
// Buffers(), so a test can compare the result with headers and payloads built by hand. Payloads up
// to CopiedPayloadBytes are expected to be copied into shared buffers, while larger ones stay in
// buffers of their own. Messages that CanDefer accepts are compressed in place at Encode(), and
// those that fail are left out and counted. SplitFrames parses the bytes back with FrameReader to
// check the order.
std::string Joined(FrameBatch& batch) {
  batch.Encode();
  std::string bytes;
  for (const auto& buffer : batch.Buffers()) {
    bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
  }
  return bytes;
}

// Small and large payloads, empty ones and runs of each: the sequence holds
// every frame whole and in order; large payloads are not copied into it.
TEST(FrameBatch, FramesInOrder) {
  // One byte past the copy limit, so each such payload should stay a buffer of its own.
  const std::size_t large = FrameBatch::CopiedPayloadBytes + 1;
  // The cases cover an empty batch, a zero-length payload, a payload exactly at the limit and runs
  // of large ones.
  const std::vector<std::vector<std::size_t>> cases = {
      {},
      {0},
      {10},
      {large},
      {10, large, 20},
      {large, large},
      {large, 0, 5, large},
      {FrameBatch::CopiedPayloadBytes, large, 1, 2, 3},
  };
  for (const auto& sizes : cases) {
    FrameBatch batch;
    std::string expected;
    std::size_t copies = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // Tags alternate and each payload repeats its own letter, so a frame out of place or cut
      // short changes the joined bytes.
      const auto header = EncodeHeader(i % 2 ? TechTag : MessageTag,
                                       static_cast<std::uint32_t>(sizes[i]));
      const std::string payload(sizes[i], static_cast<char>('a' + i));
      expected.append(header.data(), header.size());
      expected += payload;
      // With sizes {10, large, 20} copies is 1, so the check below allows at most three buffers.
      copies += sizes[i] > FrameBatch::CopiedPayloadBytes ? 1 : 0;
      batch.Add(header, payload);
    }
    EXPECT_EQ(batch.Frames(), static_cast<int>(sizes.size()));
    EXPECT_EQ(batch.Empty(), sizes.empty());
    EXPECT_EQ(Joined(batch), expected) << sizes.size() << " frames";
    // A large payload is its own buffer between the bytes before and after it.
    EXPECT_LE(batch.Buffers().size(), 2 * copies + 1);
  }
}

TEST(FrameBatch, ClearAndSwap) {
  FrameBatch outbox;
  FrameBatch writing;
  const auto header = EncodeHeader(MessageTag, 3);
  outbox.Add(header, "abc");
  outbox.Add(header, std::string(FrameBatch::CopiedPayloadBytes * 2, 'x'));
  // Swap moves both frames into writing and leaves outbox with nothing to encode.
  writing.Swap(outbox);
  EXPECT_TRUE(outbox.Empty());
  EXPECT_EQ(Joined(outbox), "");
  EXPECT_EQ(writing.Frames(), 2);
  writing.Clear();
  EXPECT_TRUE(writing.Empty());
  EXPECT_EQ(Joined(writing), "");
  // A cleared batch must be usable again and hold only the new frame.
  writing.Add(header, "def");
  EXPECT_EQ(Joined(writing), std::string(header.data(), header.size()) + "def");
}

// Splits a byte sequence into frames: unmasked tag and payload.
std::vector<std::pair<std::string, std::string>> SplitFrames(std::string_view bytes) {
  std::vector<std::pair<std::string, std::string>> frames;
  // A fresh reader per frame; the loop stops on a remainder shorter than a header or on any status
  // other than FrameReady, and used is how many bytes that frame took.
  while (bytes.size() >= HeaderSize) {
    FrameReader reader;
    FrameReader::Status status;
    const std::size_t used = reader.Feed(bytes.data(), bytes.size(), status);
    if (status != FrameReader::Status::FrameReady) break;
    frames.emplace_back(std::string(reader.Tag()), std::string(reader.TakePayload().View()));
    bytes.remove_prefix(used);
  }
  return frames;
}

// Messages queued unencoded are compressed by Encode() in their place among
// the encoded frames. When they cannot be encoded (here: a level zlib
// refuses), they are left out and counted; the encoded frames stay in order.
TEST(FrameBatch, MessagesAreEncodedInTheirPlace) {
  const PeerAddress peer("127.0.0.1", 1);
  const std::string large(FrameBatch::CopiedPayloadBytes + 1, 'y');
  const std::string longBody(FrameBatch::DeferredBodyBytes, 'x');
  for (int level : {1, 10}) {
    FrameBatch batch;
    batch.Add(MessageTag, Message::CreateOutgoing(peer, ";first", false));
    batch.Add(EncodeHeader(TechTag, 3), "abc");
    batch.Add(TechTag, Message::CreateOutgoing(peer, ";" + longBody, false));
    batch.Add(EncodeHeader(MessageTag, static_cast<std::uint32_t>(large.size())), large);
    batch.Add(MessageTag, Message::CreateOutgoing(peer, ";last", false));
    SetCompressionLevel(level);
    const int dropped = batch.Encode();
    // Restored at once so later cases and tests encode at level 1.
    SetCompressionLevel(1);
    std::string bytes;
    for (const auto& buffer : batch.Buffers()) {
      bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    const auto frames = SplitFrames(bytes);
    if (level == 10) {
      // All three messages fail at level 10, and the two raw frames keep their order.
      EXPECT_EQ(dropped, 3);
      EXPECT_EQ(batch.Frames(), 2);
      ASSERT_EQ(frames.size(), 2u);
      EXPECT_EQ(frames[0], std::make_pair(std::string(TechTag), std::string("abc")));
      EXPECT_EQ(frames[1], std::make_pair(std::string(MessageTag), large));
      continue;
    }
    EXPECT_EQ(dropped, 0);
    ASSERT_EQ(frames.size(), 5u);
    auto body = [](const std::string& payload) {
      // Deserialized bodies come back without the leading ';', so ";first" reads as "first".
      return DeserializeMessage(payload, FileSink::Discard)->Body();
    };
    EXPECT_EQ(frames[0].first, MessageTag);
    EXPECT_EQ(body(frames[0].second), "first");
    EXPECT_EQ(frames[1], std::make_pair(std::string(TechTag), std::string("abc")));
    EXPECT_EQ(frames[2].first, TechTag);
    EXPECT_EQ(body(frames[2].second), longBody);
    EXPECT_EQ(frames[3], std::make_pair(std::string(MessageTag), large));
    EXPECT_EQ(frames[4].first, MessageTag);
    EXPECT_EQ(body(frames[4].second), "last");
  }
}

TEST(FrameBatch, OnlySmallMessagesWithoutFilesAreDeferred) {
  const PeerAddress peer("127.0.0.1", 1);
  EXPECT_TRUE(FrameBatch::CanDefer(*Message::CreateOutgoing(peer, ";", false)));
  // The limit counts body characters after the ';': DeferredBodyBytes is accepted and one more is
  // not.
  EXPECT_TRUE(FrameBatch::CanDefer(
      *Message::CreateOutgoing(peer, ";" + std::string(FrameBatch::DeferredBodyBytes, 'b'), false)));
  EXPECT_FALSE(FrameBatch::CanDefer(*Message::CreateOutgoing(
      peer, ";" + std::string(FrameBatch::DeferredBodyBytes + 1, 'b'), false)));
  // A body that names a file is not deferred, even when the file does not exist.
  EXPECT_FALSE(FrameBatch::CanDefer(*Message::CreateOutgoing(peer, "/no/such/file|;body", false)));
}

}  // namespace
}  // namespace transport::test
