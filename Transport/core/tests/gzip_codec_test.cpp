#include "gzip_codec.hpp"

#include <zlib.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace transport {
namespace {

using test::Inflate;
using test::RandomText;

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
  EXPECT_THROW(GzipWriter(10), std::runtime_error);
  EXPECT_THROW(GzipWriter(-2), std::runtime_error);
}

TEST(GzipWriterTest, PrefixIsKeptAndOutputCapFails) {
  GzipWriter writer(1, 20);
  writer.Write("abc");
  ASSERT_TRUE(writer.Finish());
  const std::string out = writer.TakeOutput();
  EXPECT_EQ(Inflate(std::string_view(out).substr(20)), "abc");

  GzipWriter capped(0, 0, 1000);
  const std::string big = RandomText(5000, 1);
  EXPECT_FALSE(capped.Write(big) && capped.Finish());
  EXPECT_TRUE(capped.Failed());
}

TEST(GzipRoundTrip, LevelsAndSizes) {
  for (int level : {0, 1, 6, 9}) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{3} << 20}) {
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
      std::string check(size + 1, '\0');
      z_stream zs{};
      ASSERT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
      zs.avail_in = static_cast<uInt>(member.size());
      zs.next_out = reinterpret_cast<Bytef*>(check.data());
      zs.avail_out = static_cast<uInt>(check.size());
      EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
      EXPECT_EQ(zs.total_out, size);
      inflateEnd(&zs);
    }
  }
}

// A member with FEXTRA, FNAME, FCOMMENT and FHCRC.
std::string MemberWithAllFlags(std::string_view text) {
  std::string plain = test::Gzip(text, 6);
  std::string header("\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\x03", 10);
  header += std::string("\x03\x00xyz", 5);
  header += std::string("name.txt\0", 9);
  header += std::string("comment\0", 8);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  header += static_cast<char>(crc & 0xFF);
  header += static_cast<char>((crc >> 8) & 0xFF);
  return header + plain.substr(10);
}

TEST(GzipReaderTest, AcceptsAnyValidGzip) {
  const std::string a = "first member\n", b = "second member";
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
  std::string badHcrc = MemberWithAllFlags("x");
  badHcrc[10 + 5 + 9 + 8] ^= 1;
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
    bool failed = false, atEnd = true;
    Inflate(c.input, &failed, &atEnd);
    EXPECT_TRUE(failed) << c.what;
    EXPECT_FALSE(atEnd) << c.what;
  }
  // Every truncation fails, none ends normally.
  for (std::size_t cut = 0; cut < good.size(); cut += 1 + cut / 8) {
    bool failed = false, atEnd = true;
    Inflate(std::string_view(good).substr(0, cut), &failed, &atEnd);
    EXPECT_TRUE(failed && !atEnd) << cut;
  }
}

}  // namespace
}  // namespace transport
