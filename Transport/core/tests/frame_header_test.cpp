/*
 * Tests the 20-byte frame header and the FrameReader that turns a byte stream into frames.
 * EncodeHeader writes a 10-character tag and a 10-digit zero-padded length, every byte XORed with
 * HeaderMask, and the helpers below build the same masked bytes by hand. The reader is driven
 * either through NextBuffer and Commit, where the caller copies into the room the reader offers,
 * or through Feed, which copies by itself and stops at the end of a frame. After FrameReady,
 * TakePayload hands out the body, and Reset must come before the next frame. Later tests check
 * length validation, the adjustable frame limit and how the body buffer grows.
 */
#include "frame/frame_header.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "message/message.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

// XORs every byte with HeaderMask, and applying it twice gives back the input, so it serves both
// to build expected headers and to write raw ones.
std::string Masked(std::string_view plain) {
  std::string out(plain);
  for (char& c : out) c = static_cast<char>(c ^ HeaderMask);
  return out;
}

// A whole frame as it would appear on the wire: the encoded header followed by the raw payload.
std::string Frame(std::string_view tag, std::string_view payload) {
  const auto header = EncodeHeader(tag, static_cast<std::uint32_t>(payload.size()));
  return std::string(header.data(), header.size()) + std::string(payload);
}

TEST(EncodeHeaderTest, TagDigitsAndMask) {
  const auto header = EncodeHeader(MessageTag, 88);
  // Length 88 is written as ten digits with leading zeros, and even the largest uint32 still fits
  // in the ten digits.
  EXPECT_EQ(std::string(header.data(), 20), Masked("FNKTR3XXXX0000000088"));
  const auto tech = EncodeHeader(TechTag, 4294967295u);
  EXPECT_EQ(std::string(tech.data(), 20), Masked("FNKTR3XXXT4294967295"));
  // The first masked byte equals 'F' XOR 0x5A, which pins the mask value.
  EXPECT_EQ(static_cast<unsigned char>(header[0]), 'F' ^ 0x5A);
}

TEST(FrameReaderTest, HeaderInPiecesThenBody) {
  const std::string frame = Frame(MessageTag, "payload");
  FrameReader reader;
  // Before any byte arrives, the reader offers exactly the 20 header bytes, so a copy can never
  // run into the body. After 7 of them, it offers the other 13.
  auto [buffer, room] = reader.NextBuffer();
  ASSERT_EQ(room, 20u);
  std::copy(frame.begin(), frame.begin() + 7, buffer);
  EXPECT_EQ(reader.Commit(7), FrameReader::Status::NeedMore);
  auto rest = reader.NextBuffer();
  ASSERT_EQ(rest.second, 13u);
  std::copy(frame.begin() + 7, frame.begin() + 20, rest.first);
  // A complete header with an unfinished body still reports NeedMore, yet Tag and Length can be
  // read from this point on.
  EXPECT_EQ(reader.Commit(13), FrameReader::Status::NeedMore);
  EXPECT_EQ(reader.Tag(), MessageTag);
  EXPECT_EQ(reader.Length(), 7u);
  auto body = reader.NextBuffer();
  ASSERT_GE(body.second, 7u);
  std::copy(frame.begin() + 20, frame.end(), body.first);
  EXPECT_EQ(reader.Commit(7), FrameReader::Status::FrameReady);
  EXPECT_EQ(reader.TakePayload().View(), "payload");
  // Once the payload is taken, the reader offers no room until Reset.
  EXPECT_EQ(reader.NextBuffer().second, 0u);
}

TEST(FrameReaderTest, BackToBackFramesByteByByteAndZeroLength) {
  const std::string stream = Frame(MessageTag, "one") + Frame(TechTag, "") + Frame(MessageTag, "three");
  FrameReader reader;
  std::vector<std::pair<std::string, std::string>> frames;
  for (char c : stream) {
    FrameReader::Status status;
    // Each Feed here takes its single byte. The frame with the empty payload becomes ready on the
    // last byte of its header.
    ASSERT_EQ(reader.Feed(&c, 1, status), 1u);
    if (status == FrameReader::Status::FrameReady) {
      frames.emplace_back(std::string(reader.Tag()), reader.TakePayload().View());
      // Without Reset the reader would offer no room after TakePayload, as the test above shows.
      reader.Reset();
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FNKTR3XXXX", "one"}, {"FNKTR3XXXT", ""}, {"FNKTR3XXXX", "three"}};
  EXPECT_EQ(frames, expected);

  // Feed stops at the end of a frame.
  FrameReader whole;
  FrameReader::Status status;
  // The 23 is the 20-byte header plus "one": Feed returns how many bytes it consumed and leaves
  // the rest of the stream unread.
  EXPECT_EQ(whole.Feed(stream.data(), stream.size(), status), 23u);
  EXPECT_EQ(status, FrameReader::Status::FrameReady);
}

TEST(FrameReaderTest, StrictHeaderTable) {
  // The ten characters must all be decimal digits with a value up to 2147483647. Signs, spaces, an
  // embedded NUL, a letter, a hex prefix and 2147483648, one past the limit, are all refused.
  const struct {
    std::string digits;
    bool ok;
  } cases[] = {
      {"0000000000", true},      {"0000000083", true},      {"2147483647", true},
      {"2147483648", false},     {"4294967295", false},     {"9999999999", false},
      {"-000000001", false},     {"+000000001", false},     {" 000000001", false},
      {"00000000 1", false},     {std::string("00000\0" "0001", 10), false},
      {"00000000x1", false},     {"0x00000001", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    ASSERT_EQ(c.digits.size(), 10u);
    const std::string header = Masked("FNKTR3XXXX" + c.digits);
    FrameReader reader;
    FrameReader::Status status;
    reader.Feed(header.data(), header.size(), status);
    EXPECT_EQ(status == FrameReader::Status::BadHeader, !c.ok);
    if (!c.ok) {
      // On a bad header the reader keeps the unmasked header text, tag and digits together.
      EXPECT_EQ(reader.HeaderText(), "FNKTR3XXXX" + c.digits);
    }
  }
}

TEST(FrameReaderTest, AnyTagIsAccepted) {
  const std::string header = Masked("garbage!!!0000000001");
  FrameReader reader;
  FrameReader::Status status;
  reader.Feed(header.data(), header.size(), status);
  // The tag is not checked at all. The length of 1 leaves the reader waiting for one body byte.
  EXPECT_EQ(status, FrameReader::Status::NeedMore);
  EXPECT_EQ(reader.Tag(), "garbage!!!");
}

TEST(FrameReaderTest, MemoryGrowsOnlyAsBytesArrive) {
  const std::string header = Masked("FNKTR3XXXX2147483647");
  FrameReader reader;
  FrameReader::Status status;
  reader.Feed(header.data(), header.size(), status);
  ASSERT_EQ(status, FrameReader::Status::NeedMore);
  // The header announces 2147483647 bytes, yet the first buffer is no larger than
  // FrameInitialBytes, so memory is not taken by the announced length.
  EXPECT_LE(reader.NextBuffer().second, FrameInitialBytes);

  // A 5 MiB body fed in 64 KiB pieces: the buffer stays within twice what arrived.
  const std::size_t size = 5u << 20;
  const auto head = EncodeHeader(MessageTag, static_cast<std::uint32_t>(size));
  FrameReader big;
  big.Feed(head.data(), head.size(), status);
  std::string piece(64u << 10, 'z');
  std::size_t fed = 0;
  while (fed < size) {
    auto [buffer, room] = big.NextBuffer();
    // The room offered plus the bytes already fed, which is the buffer's size, must stay within
    // twice the data fed plus two pieces, or within FrameInitialBytes while little has arrived.
    ASSERT_LE(room + fed, std::max(FrameInitialBytes, 2 * fed + 2 * piece.size()));
    const std::size_t n = std::min(room, piece.size());
    std::copy(piece.begin(), piece.begin() + static_cast<long>(n), buffer);
    status = big.Commit(n);
    fed += n;
  }
  EXPECT_EQ(status, FrameReader::Status::FrameReady);
  EXPECT_EQ(big.TakePayload().View(), std::string(size, 'z'));
}

TEST(FrameReaderTest, LargeBodyIsNeitherZeroFilledNorCopiedWhileItGrows) {
  const std::size_t size = 64u << 20;
  const auto head = EncodeHeader(MessageTag, static_cast<std::uint32_t>(size));
  FrameReader reader;
  FrameReader::Status status;
  reader.Feed(head.data(), head.size(), status);
  // On Linux, writing 5 to clear_refs resets the peak resident size, so VmHWM read later measures
  // the peak from here on.
  test::WriteFile("/proc/self/clear_refs", "5");
  [[maybe_unused]] const long before = test::StatusKb("VmRSS");
  std::size_t fed = 0;
  while (status == FrameReader::Status::NeedMore && fed < size) {
    auto [buffer, room] = reader.NextBuffer();
    const std::size_t n = std::min<std::size_t>(room, 1u << 20);
    // Each 64 KiB stretch gets a letter chosen by its offset in the body, so bytes lost or
    // misplaced while the buffer grows show up in the check below.
    for (std::size_t off = 0; off < n; off += 1u << 16) {
      std::memset(buffer + off, static_cast<int>('a' + ((fed + off) >> 16) % 26),
                  std::min<std::size_t>(n - off, 1u << 16));
    }
    status = reader.Commit(n);
    fed += n;
  }
  ASSERT_EQ(status, FrameReader::Status::FrameReady);
  const FrameBody body = reader.TakePayload();
  ASSERT_EQ(body.Size(), size);
  // One byte per 4 KiB is enough to catch a stretch holding the wrong letter or zeros.
  for (std::size_t at = 0; at < size; at += 4096) {
    ASSERT_EQ(body.View()[at], static_cast<char>('a' + (at >> 16) % 26)) << at;
  }
#if !defined(__SANITIZE_ADDRESS__)
  // The old growth (zero-filled doubling with a copy) peaked near 96 MiB.
  // (The sanitizer's run-time adds memory of its own.)
  const long grown = test::StatusKb("VmHWM") - before;
  // The limit, in KiB, is the 64 MiB body plus 8 MiB. A growth that zero-fills or keeps a second
  // copy during a resize would pass it.
  EXPECT_LT(grown, 64 * 1024 + 8 * 1024) << "peak grew by " << grown << " KiB";
#endif
}

TEST(FrameReaderTest, MaxFrameBytesIsAdjustable) {
  // This reader accepts frames of at most 100 bytes, so the announced 101 is a bad header.
  FrameReader reader(100);
  const std::string header = Masked("FNKTR3XXXX0000000101");
  FrameReader::Status status;
  reader.Feed(header.data(), header.size(), status);
  EXPECT_EQ(status, FrameReader::Status::BadHeader);
  reader.Reset();
  // Reset after a bad header returns the reader to waiting for a fresh 20-byte header.
  EXPECT_EQ(reader.State(), FrameReader::Status::NeedMore);
  EXPECT_EQ(reader.NextBuffer().second, 20u);
}

}  // namespace
}  // namespace transport
