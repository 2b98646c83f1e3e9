// A batch of frames written as one buffer sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_batch.hpp"
#include "message.hpp"

namespace transport::test {
namespace {

std::string Joined(FrameBatch& batch) {
  std::string bytes;
  for (const auto& buffer : batch.Buffers()) {
    bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
  }
  return bytes;
}

// Small and large payloads, empty ones and runs of each: the sequence holds
// every frame whole and in order; large payloads are not copied into it.
TEST(FrameBatch, FramesInOrder) {
  const std::size_t large = FrameBatch::CopiedPayloadBytes + 1;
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
      const auto header = EncodeHeader(i % 2 ? TechTag : MessageTag,
                                       static_cast<std::uint32_t>(sizes[i]));
      const std::string payload(sizes[i], static_cast<char>('a' + i));
      expected.append(header.data(), header.size());
      expected += payload;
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
  writing.Swap(outbox);
  EXPECT_TRUE(outbox.Empty());
  EXPECT_EQ(Joined(outbox), "");
  EXPECT_EQ(writing.Frames(), 2);
  writing.Clear();
  EXPECT_TRUE(writing.Empty());
  EXPECT_EQ(Joined(writing), "");
  writing.Add(header, "def");
  EXPECT_EQ(Joined(writing), std::string(header.data(), header.size()) + "def");
}

}  // namespace
}  // namespace transport::test
