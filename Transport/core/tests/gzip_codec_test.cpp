/*
 * Checks GzipWriter and GzipReader against zlib and against each other. Most tests compress with
 * GzipWriter, directly or through test::Gzip. They decode with test::Inflate, which also reports
 * failure and whether the input ended cleanly, and with ZlibGunzip, zlib's inflate in gzip mode.
 * The Workers guard switches block mode on for one test. GzipLarge writes a small head and then an
 * announced body, the pattern that lets the writer split the body into blocks. The tests pin the
 * header bytes, output that does not change with write sizes, earlier levels or worker counts, the
 * output cap, and which inputs the reader accepts or refuses.
 */
#include "codec/block_deflate.hpp"
#include "codec/gzip_reader.hpp"
#include "codec/gzip_writer.hpp"

#include <zlib.h>

#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace transport {
namespace {

using test::Inflate;
using test::RandomText;

// zlib's own gzip reader: the text of the first member; `whole` tells whether
// that member ended exactly at the end of the input.
std::string ZlibGunzip(std::string_view member, bool* whole) {
  // Adding 16 to MAX_WBITS makes zlib expect a gzip wrapper instead of a zlib one.
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  zs.avail_in = static_cast<uInt>(member.size());
  std::string out;
  int rc = Z_OK;
  // The loop ends at the first result other than Z_OK. That is Z_STREAM_END at the end of the
  // first member, or an error, including Z_BUF_ERROR when the input runs out first, so later
  // members are never read.
  while (rc == Z_OK) {
    char chunk[1 << 16];
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  *whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  // Each byte is the low 8 bits of an mt19937 draw, so a seed always gives the same bytes, and
  // they barely compress.
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

std::uint32_t Le32(std::string_view bytes) {
  std::uint32_t value = 0;
  // Reads bytes 3 down to 0, so bytes[0] ends as the least significant. For example, 01 00 00 00
  // gives 1, the little-endian order of the gzip trailer.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Sets the number of block workers for one test.
struct Workers {
  // SetGzipWorkers is process-wide, and the destructor sets 0 so that a test ending early still
  // leaves block mode off for the next one.
  explicit Workers(unsigned n) { SetGzipWorkers(n); }
  ~Workers() { SetGzipWorkers(0); }
};

// A small serial text, then a large input announced with ExpectInput and
// written in uneven pieces.
std::string GzipLarge(std::string_view head, std::string_view body, int level, std::size_t prefix = 0,
                      std::uint64_t expect = 0) {
  GzipWriter writer(level, prefix);
  // The head is announced on its own, so its small size decides how it is written. The second
  // ExpectInput then covers the body, or expect when a test passes one.
  writer.ExpectInput(head.size());
  writer.Write(head);
  writer.ExpectInput(expect != 0 ? expect : body.size());
  // Write sizes cycle through these five, so pieces cross 4 KiB, 64 KiB and 1 MiB boundaries at
  // shifting offsets, and every Write must succeed.
  const std::size_t pieces[] = {1, 4095, (1u << 20) + 1, 333333, 65536};
  for (std::size_t at = 0, i = 0; at < body.size(); at += pieces[i++ % 5]) {
    EXPECT_TRUE(writer.Write(body.substr(at, pieces[i % 5])));
  }
  EXPECT_TRUE(writer.Finish());
  return writer.TakeOutput();
}

TEST(GzipWriterTest, HeaderBytesPerLevel) {
  const struct {
    int level;
    char xfl;
  } cases[] = {{-1, 0}, {0, 0}, {1, 4}, {2, 0}, {6, 0}, {9, 2}};
  for (const auto& c : cases) {
    const std::string member = test::Gzip("x", c.level);
    EXPECT_EQ(member.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + c.xfl + "\xff")
        << c.level;
  }
}

TEST(GzipWriterTest, RejectsALevelZlibRejects) {
  // zlib accepts levels -1 to 9, so 10 and -2 make the constructor throw.
  EXPECT_THROW(GzipWriter(10), std::runtime_error);
  EXPECT_THROW(GzipWriter(-2), std::runtime_error);
}

TEST(GzipWriterTest, PrefixIsKeptAndOutputCapFails) {
  // The second argument reserves 20 bytes in front of the member, which are skipped before
  // decoding.
  GzipWriter writer(1, 20);
  writer.Write("abc");
  ASSERT_TRUE(writer.Finish());
  const std::string out = writer.TakeOutput();
  EXPECT_EQ(Inflate(std::string_view(out).substr(20)), "abc");

  // Level 0 stores its input, so 5000 bytes cannot fit a 1000-byte cap. The failure may come from
  // Write or from Finish, and Failed stays set.
  GzipWriter capped(0, 0, 1000);
  const std::string big = RandomText(5000, 1);
  EXPECT_FALSE(capped.Write(big) && capped.Finish());
  EXPECT_TRUE(capped.Failed());
}

TEST(GzipRoundTrip, LevelsAndSizes) {
  for (int level : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    // Sizes cover empty, one byte, 160 against 161, 70000 and 3 MiB. Every member must decode to
    // its text, end exactly at its last byte and also satisfy zlib.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{160}, std::size_t{161}, std::size_t{70000},
                             std::size_t{3} << 20}) {
      const std::string text = RandomText(size, static_cast<unsigned>(size + level));
      GzipWriter writer(level);
      // Written in uneven pieces.
      for (std::size_t at = 0; at < text.size(); at += 12345) writer.Write(text.substr(at, 12345));
      ASSERT_TRUE(writer.Finish());
      const std::string member = writer.TakeOutput();
      bool failed = true, atEnd = false;
      EXPECT_EQ(Inflate(member, &failed, &atEnd), text) << level << " " << size;
      EXPECT_FALSE(failed);
      EXPECT_TRUE(atEnd);
      // zlib's own gzip reader agrees.
      bool whole = false;
      EXPECT_TRUE(ZlibGunzip(member, &whole) == text) << level << " " << size;
      EXPECT_TRUE(whole);
    }
  }
}

// The bytes depend on the input, not on the sizes of the writes (level 0's
// stored blocks do follow the writes).
TEST(GzipRoundTrip, OutputDoesNotDependOnWriteSizes) {
  // Compressible text followed by random bytes, so one member meets both kinds of input.
  const std::string text = RandomText((1u << 20) + 3, 5) + RandomBytes(200000, 6);
  // Patterns range from single bytes to whole MiB writes, some alternating, such as 65537 then 7.
  const std::vector<std::size_t> pieces[] = {{1}, {4095, 1}, {65536}, {65537, 7}, {1u << 20}};
  for (int level : {-1, 1, 2, 3, 6, 9}) {
    const std::string whole = test::Gzip(text, level);
    for (const std::vector<std::size_t>& sizes : pieces) {
      GzipWriter writer(level);
      for (std::size_t at = 0, i = 0; at < text.size(); at += sizes[i++ % sizes.size()]) {
        writer.Write(text.substr(at, sizes[i % sizes.size()]));
      }
      ASSERT_TRUE(writer.Finish());
      EXPECT_TRUE(writer.TakeOutput() == whole) << level << " " << sizes[0];
    }
  }
}

// A thread's stream, used before at another level, gives the bytes of a
// fresh one.
TEST(GzipRoundTrip, OutputDoesNotDependOnEarlierLevels) {
  const std::string text = RandomText(300000, 8);
  for (int level : {1, 2, 3, 6}) {
    std::string fresh;
    // fresh is made on a new thread, whose stream has never been used at any level.
    std::thread([&] { fresh = test::Gzip(text, level); }).join();
    for (int before : {3, 1, 2, 9}) {
      // The main thread's stream is first used at another level, and the next output at the tested
      // level must still match fresh byte for byte.
      test::Gzip(text.substr(0, 100000), before);
      EXPECT_TRUE(test::Gzip(text, level) == fresh) << level << " after " << before;
    }
  }
}

TEST(GzipBlockMode, RoundTripsThroughBothReaders) {
  Workers workers(4);
  const std::string head = "20221208T124813\n5\nhello\n";
  const std::size_t size = (9u << 20) + 12345;
  // Text and random bytes each over 9 MiB, enough for several blocks.
  const struct {
    const char* kind;
    std::string body;
  } inputs[] = {{"text", RandomText(size, 11)}, {"random", RandomBytes(size, 12)}};
  for (const auto& input : inputs) {
    const std::string all = head + input.body;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(all.data()), static_cast<uInt>(all.size())));
    for (int level : {0, 1, 2, 3, 6}) {
      SCOPED_TRACE(std::string(input.kind) + " level " + std::to_string(level));
      // Seven prefix bytes come before the member and are cut off on the next line.
      const std::string out = GzipLarge(head, input.body, level, 7);
      const std::string_view member = std::string_view(out).substr(7);
      bool failed = true, atEnd = false, whole = false;
      EXPECT_TRUE(Inflate(member, &failed, &atEnd) == all);
      EXPECT_FALSE(failed);
      EXPECT_TRUE(atEnd);
      EXPECT_TRUE(ZlibGunzip(member, &whole) == all);
      EXPECT_TRUE(whole);  // one member, nothing after it
      // The trailer holds the CRC-32 and then the input size, both little-endian 32-bit. The size
      // fits because the input is far below 4 GiB.
      EXPECT_EQ(Le32(member.substr(member.size() - 8)), crc);
      EXPECT_EQ(Le32(member.substr(member.size() - 4)), all.size());
      // The stream ends with the empty last block of the block mode.
      EXPECT_EQ(member.substr(member.size() - 10, 2), std::string("\x03\x00", 2));
    }
  }
}

TEST(GzipBlockMode, InputShorterThanAnnounced) {
  Workers workers(2);
  // Each body is announced as 64 MiB but is at most 1 MiB, with and without a head, and the member
  // must still end right after the bytes actually written.
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{1} << 18, std::size_t{1} << 20}) {
    const std::string body = RandomText(size, 41);
    for (const std::string& head : {std::string(), std::string("head\n")}) {
      const std::string member = GzipLarge(head, body, 1, 0, 64u << 20);
      bool failed = true, atEnd = false, whole = false;
      EXPECT_TRUE(Inflate(member, &failed, &atEnd) == head + body) << size;
      EXPECT_TRUE(!failed && atEnd) << size;
      EXPECT_TRUE(ZlibGunzip(member, &whole) == head + body) << size;
      EXPECT_TRUE(whole) << size;
    }
  }
}

TEST(GzipBlockMode, OutputDoesNotDependOnWorkers) {
  const std::string head = "head\n";
  const std::string body = RandomText((6u << 20) + 1, 21);
  const std::string serial = test::Gzip(head + body, 1);
  std::string blocks;
  {
    Workers workers(8);
    blocks = GzipLarge(head, body, 1);
  }
  // Block output with 8 workers differs from the serial bytes, so each case below shows which path
  // its setting took.
  EXPECT_NE(blocks, serial);
  // 2 and 3 workers must give the same bytes as 8, so the split into blocks does not depend on the
  // worker count.
  const struct {
    unsigned workers;
    std::uint64_t expect;
    const std::string& output;
  } cases[] = {
      {2, 0, blocks},
      {3, 0, blocks},
      {1, 0, serial},                  // one worker: the serial path
      {8, (4u << 20) - 1, serial},     // announced input too small for blocks
  };
  for (const auto& c : cases) {
    Workers workers(c.workers);
    EXPECT_TRUE(GzipLarge(head, body, 1, 0, c.expect) == c.output) << c.workers << " " << c.expect;
  }
}

TEST(GzipBlockMode, OutputCapFailsTheWriter) {
  Workers workers(8);
  const std::string body = RandomBytes(9u << 20, 31);
  // full is the uncapped member's size. A cap of exactly full must succeed, and one byte less must
  // fail.
  const std::size_t full = GzipLarge("", body, 1).size();
  for (std::uint64_t cap : {std::uint64_t{full}, std::uint64_t{full - 1}}) {
    GzipWriter writer(1, 0, cap);
    writer.ExpectInput(body.size());
    const bool ok = writer.Write(body) && writer.Finish();
    EXPECT_EQ(ok, cap == full) << cap;
    EXPECT_EQ(writer.Failed(), cap != full) << cap;
  }
  // A cap far below the input stops the writer long before the input ends
  // (at most workers + 2 blocks are in flight) and it stays failed.
  GzipWriter writer(1, 0, 2u << 20);
  writer.ExpectInput(32u << 20);
  std::size_t accepted = 0;
  const std::string piece = RandomBytes(1u << 20, 32);
  while (accepted < (32u << 20) && writer.Write(piece)) accepted += piece.size();
  EXPECT_LT(accepted, 8u << 20);
  EXPECT_TRUE(writer.Failed());
  // Once failed, the writer refuses every later Write and Finish.
  EXPECT_FALSE(writer.Write("x"));
  EXPECT_FALSE(writer.Finish());
}

// A member with FEXTRA, FNAME, FCOMMENT and FHCRC.
std::string MemberWithAllFlags(std::string_view text) {
  std::string plain = test::Gzip(text, 6);
  std::string header("\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\x03", 10);
  // The extra field is a little-endian length, here 3, followed by that many bytes. Name and
  // comment each end with a NUL.
  header += std::string("\x03\x00xyz", 5);
  header += std::string("name.txt\0", 9);
  header += std::string("comment\0", 8);
  // The header CRC is the low 16 bits of the CRC-32 over every header byte so far, stored low byte
  // first.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  header += static_cast<char>(crc & 0xFF);
  header += static_cast<char>((crc >> 8) & 0xFF);
  // The deflate data and trailer of the plain member follow. Only the header differs, so the
  // text's CRC and size still match.
  return header + plain.substr(10);
}

TEST(GzipReaderTest, AcceptsAnyValidGzip) {
  const std::string a = "first member\n", b = "second member";
  // Concatenated members decode to the concatenated text, even with an empty member between them.
  // Zero bytes after the last member are accepted, while other trailing bytes fail below.
  const struct {
    const char* what;
    std::string input;
    std::string text;
  } cases[] = {
      {"all header fields", MemberWithAllFlags(a), a},
      {"two members", test::Gzip(a, 1) + test::Gzip(b, 9), a + b},
      {"empty member between", test::Gzip(a) + test::Gzip("") + test::Gzip(b), a + b},
      {"zero padding", test::Gzip(a) + std::string(7, '\0'), a},
  };
  for (const auto& c : cases) {
    bool failed = true, atEnd = false;
    EXPECT_EQ(Inflate(c.input, &failed, &atEnd), c.text) << c.what;
    EXPECT_FALSE(failed) << c.what;
    EXPECT_TRUE(atEnd) << c.what;
  }
}

TEST(GzipReaderTest, RefusesCorruptInput) {
  const std::string text = RandomText(100000, 7);
  const std::string good = test::Gzip(text, 1);
  auto flip = [&](std::size_t at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    return bad;
  };
  // Index 32 is the first of the two header-CRC bytes: 10 fixed bytes, 5 extra, 9 name and 8
  // comment.
  std::string badHcrc = MemberWithAllFlags("x");
  badHcrc[10 + 5 + 9 + 8] ^= 1;
  // "reserved flag" writes 0x20 into the flags byte, a bit gzip leaves reserved. "crc" and "isize"
  // flip a bit in the first CRC byte and in the last size byte.
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"not gzip", "20221208T124813\n0\n\n0\n"},
      {"bad magic", flip(0)},
      {"reserved flag", std::string(good).replace(3, 1, "\x20")},
      {"crc", flip(good.size() - 8)},
      {"isize", flip(good.size() - 1)},
      {"deflate data", flip(good.size() / 2)},
      {"no trailer", good.substr(0, good.size() - 8)},
      {"trailing junk", good + "junk"},
      {"header crc", badHcrc},
  };
  for (const auto& c : cases) {
    // Both flags start opposite to the expected result, so Inflate has to set each one.
    bool failed = false, atEnd = true;
    Inflate(c.input, &failed, &atEnd);
    EXPECT_TRUE(failed) << c.what;
    EXPECT_FALSE(atEnd) << c.what;
  }
  // Every truncation fails, none ends normally.
  for (std::size_t cut = 0; cut < good.size(); cut += 1 + cut / 8) {
    // Cuts advance by 1 + cut/8: byte by byte below 8, then 8, 10, 12, 14, 16, 19 and onward,
    // growing about an eighth each step, so every short prefix and a spread of long ones are
    // tried.
    bool failed = false, atEnd = true;
    Inflate(std::string_view(good).substr(0, cut), &failed, &atEnd);
    EXPECT_TRUE(failed && !atEnd) << cut;
  }
}

}  // namespace
}  // namespace transport
