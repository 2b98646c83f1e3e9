// The payload decoder fed piece by piece, as a connection feeds it: the same
// result, files and log lines as the whole payload at once, and nothing left
// behind by a payload that never ends.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "codec/payload_codec.hpp"
#include "codec/payload_decoder.hpp"
#include "files/temp_dir.hpp"
#include "decode_test_fixture.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

// Every well-formed payload here starts with this time line; the "time line without end" and "bad
// time" cases drop its newline or use another form.
const std::string TimeLine = "20221208T124813\n";

// What a decode gave: the outcome, the files' names and contents, the log.
struct Outcome {
  std::string result;  // "thrown", "dropped" or the body
  std::vector<std::string> files;
  std::vector<std::string> contents;
  std::vector<std::string> lines;
  // All four fields must match, so a decode fed in pieces has to give the same result, file names,
  // file contents and log lines as the one-shot decode.
  bool operator==(const Outcome& o) const {
    return result == o.result && files == o.files && contents == o.contents && lines == o.lines;
  }
};

// Lets gtest print an Outcome when EXPECT_EQ fails; the body is cut to 40 characters and contents
// are left out, because bodies and files can be megabytes long.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.result.substr(0, 40) << " files:";
  for (const std::string& f : o.files) *os << " " << f;
  *os << " lines:";
  for (const std::string& l : o.lines) *os << " [" << l << "]";
}

class PieceTest : public test::DecodeTest {
 protected:
  // Decodes in pieces of the given sizes (repeated; empty: all at once).
  Outcome Decode(std::string_view payload, FileSink sink, const std::vector<std::size_t>& pieces) {
    // Each decode gets a fresh log so LogTexts holds only its own lines; the log is closed and
    // removed before returning.
    SetLogPath(log_);
    Outcome out;
    try {
      PayloadDecoder decoder(sink);
      std::size_t at = 0;
      // Piece sizes cycle: {1} feeds one byte per call, and an empty list feeds the whole payload
      // in one call; an empty payload never reaches Feed, only Finish.
      for (std::size_t i = 0; at < payload.size(); ++i) {
        const std::size_t n = pieces.empty() ? payload.size() : pieces[i % pieces.size()];
        // Copying each piece into a string that dies right after Feed catches a decoder that keeps
        // pointers into the caller's buffer instead of copying what it still needs.
        const std::string piece(payload.substr(at, n));  // gone after the call
        decoder.Feed(piece.data(), piece.size());
        // substr stops at the payload's end, so the last piece can be shorter than n and the
        // actual size is added.
        at += piece.size();
      }
      const auto message = decoder.Finish();
      out.result = message ? message->Body() : "dropped";
      if (message) out.files = message->Files();
    } catch (const std::runtime_error&) {
      out.result = "thrown";
    }
    // Files are read and then removed so the next decode starts with an empty receive folder; an
    // empty path is recorded as empty contents and never read.
    for (const std::string& path : out.files) {
      out.contents.push_back(path.empty() ? "" : test::ReadFile(path));
      if (!path.empty()) std::filesystem::remove(path);
    }
    out.lines = LogTexts();
    CloseLog();
    std::filesystem::remove(log_);
    // Published files were removed above, so anything still here is a partial or hidden file that
    // this decode left behind.
    EXPECT_TRUE(test::ListDir(recv_).empty());
    return out;
  }
};

std::string Gz6(const std::string& text) { return test::Gzip(text, 6); }

// XORs one byte counted from the end; the gzip trailer is the CRC32 and then ISIZE, so 8 hits the
// CRC's first byte and 1 hits the last ISIZE byte.
std::string Flip(std::string member, std::size_t fromEnd) {
  member[member.size() - fromEnd] = static_cast<char>(member[member.size() - fromEnd] ^ 0x55);
  return member;
}

TEST_F(PieceTest, PiecesGiveWhatTheWholePayloadGives) {
  // Body "body", then 70 files f0 to f69 of 3 bytes each; the contents are 100 to 169, so f0 holds
  // "100" and f69 holds "169".
  std::string many = TimeLine + "4\nbody\n70\n";
  for (int i = 0; i < 70; ++i) many += "\"f" + std::to_string(i) + "\"\n3\n";
  for (int i = 0; i < 70; ++i) many += std::to_string(100 + i);
  const std::string big = test::RandomText(3u << 20, 5);
  const std::string withBig = TimeLine + "2\nhi\n2\n\"big.txt\"\n" + std::to_string(big.size()) +
                              "\n\"small.txt\"\n5\n" + big + "small";
  const std::string good = Gz6(TimeLine + "1\nb\n2\n\"a.txt\"\n4\n\"b.txt\"\n4\naaaabbbb");
  // A second member, zero padding, and header fields (FNAME, FHCRC) no
  // sender of ours writes.
  std::string named = "\x1f\x8b\x08\x08" + std::string(6, '\0') + "name" + std::string(1, '\0');
  // After a header built by hand (FNAME flag set, six zero bytes, then "name" and its terminator),
  // the compressed data and trailer of a normal member follow, with its 10-byte fixed header
  // dropped by substr.
  named += Gz6(TimeLine + "0\n\n0\n").substr(10);
  const struct {
    std::string what;
    std::string payload;
  } cases[] = {
      {"files", good},
      {"70 files", Gz6(many)},
      {"large file", Gz6(withBig)},
      {"stored", test::Gzip(withBig, 0)},
      {"two members", Gz6(TimeLine + "1\nb\n1\n\"a\"\n2\nx") + Gz6("y")},
      {"zero padding", good + std::string(100, '\0')},
      {"padding then junk", good + std::string(3, '\0') + good},
      {"fname", named},
      {"truncated", good.substr(0, good.size() - 6)},
      {"cut in the trailer", good.substr(0, good.size() - 3)},
      {"crc", Flip(good, 8)},
      {"isize", Flip(good, 1)},
      {"corrupt inside", Flip(Gz6(withBig), 5000)},
      {"trailing junk", good + "junk"},
      {"short contents", Gz6(TimeLine + "1\nb\n1\n\"a\"\n4\naa")},
      {"count over limit", Gz6(TimeLine + "1\nb\n4294967295\n")},
      {"size over limit", Gz6(TimeLine + "1\nb\n1\n\"a\"\n1073741825\n")},
      {"negative body length", Gz6(TimeLine + "-1\nb\n0\n")},
      {"time line without end", Gz6("20221208T124813")},
      {"bad time", Gz6("2022-12-08 12:48\n0\n\n0\n")},
      {"not gzip", TimeLine + "0\n\n0\n"},
      {"empty", ""},
      {"trailing text", Gz6(TimeLine + "1\nb\n0\n" + std::string(70000, 't'))},
  };
  // A fixed seed keeps the random piece sizes the same from run to run.
  std::mt19937 random(18);
  for (const auto& c : cases) {
    for (FileSink sink : {FileSink::Disk, FileSink::Discard}) {
      SCOPED_TRACE(c.what + (sink == FileSink::Disk ? " (disk)" : " (discard)"));
      const Outcome whole = Decode(c.payload, sink, {});
      EXPECT_EQ(Decode(c.payload, sink, {1}), whole);
      std::vector<std::size_t> pieces;
      // Sixteen sizes from 1 to 70000, cycled until the payload runs out.
      for (int i = 0; i < 16; ++i) pieces.push_back(1 + random() % 70000);
      EXPECT_EQ(Decode(c.payload, sink, pieces), whole);
    }
  }
}

// A payload that stops (its connection failed): no file, no line.
TEST_F(PieceTest, UnfinishedPayloadLeavesNothing) {
  // 80 files of 1000 bytes, stored at level 0 so a cut's offset tracks the raw text; a cut at 5
  // falls inside the gzip header.
  std::string text = TimeLine + "1\nb\n80\n";
  for (int i = 0; i < 80; ++i) text += "\"f" + std::to_string(i) + "\"\n1000\n";
  for (int i = 0; i < 80; ++i) text += test::RandomText(1000, i);
  const std::string payload = test::Gzip(text, 0);
  for (std::size_t cut : {std::size_t{5}, payload.size() / 2, payload.size() * 9 / 10, payload.size() - 1}) {
    SCOPED_TRACE(cut);
    SetLogPath(log_);
    {
      PayloadDecoder decoder(FileSink::Disk);
      decoder.Feed(payload.data(), cut);
      if (cut >= payload.size() * 9 / 10) {
        EXPECT_FALSE(test::ListDir(recv_).empty());  // past 64 open, under hidden names
      }
    }
    // The decoder was destroyed without Finish, so every file it opened must be gone.
    EXPECT_TRUE(test::ListDir(recv_).empty());
    std::vector<std::string> lines = test::LogLines(log_);
    EXPECT_EQ(lines.size(), 1u);  // "Logging started."
    CloseLog();
    std::filesystem::remove(log_);
  }
}

}  // namespace
}  // namespace transport
