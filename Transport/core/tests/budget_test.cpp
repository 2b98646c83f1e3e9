// The process-wide accounts of incoming frames: the memory that unfinished
// frames hold, and the disk bytes that messages in progress announced.
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/payload_decoder.hpp"
#include "files/disk_reservation.hpp"
#include "frame/partial_frames.hpp"
#include "decode_test_fixture.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

TEST(PartialFramesTest, TakesWhatFitsAndResumesWhenItWould) {
  PartialFrames frames;
  frames.SetBound(100);
  EXPECT_TRUE(frames.TryTake(150, 0));  // alone, a frame may pass the bound
  EXPECT_TRUE(frames.TryTake(50, 150));  // and go on growing
  frames.Give(200);
  EXPECT_TRUE(frames.TryTake(60, 0));
  EXPECT_FALSE(frames.TryTake(50, 0));
  EXPECT_TRUE(frames.TryTake(30, 0));
  std::vector<std::string> resumed;
  EXPECT_TRUE(frames.WaitForRoom(50, 0, [&resumed] { resumed.push_back("needs 50"); }));
  EXPECT_TRUE(frames.WaitForRoom(50, 30, [&resumed] { resumed.push_back("holds 30, needs 50"); }));
  frames.Take(20);  // memory already in use is counted whatever the bound
  EXPECT_EQ(frames.Used(), 110u);
  frames.Give(20);
  EXPECT_TRUE(resumed.empty());
  frames.Give(60);  // the 30 of the second are all that is left
  EXPECT_EQ(resumed, (std::vector<std::string>{"needs 50", "holds 30, needs 50"}));
  EXPECT_FALSE(frames.WaitForRoom(50, 0, [&resumed] { resumed.push_back("again"); }));  // it fits
  frames.Give(30);
  EXPECT_EQ(frames.Used(), 0u);
  EXPECT_EQ(resumed.size(), 2u);
}

// Two frames that each hold some and need more than is left would wait for
// each other for ever: while every other holder waits, one goes on.
TEST(PartialFramesTest, FramesThatWaitForEachOtherDoNotAllStandStill) {
  PartialFrames frames;
  frames.SetBound(100);
  ASSERT_TRUE(frames.TryTake(60, 0));  // frame A
  ASSERT_TRUE(frames.TryTake(30, 0));  // frame B
  EXPECT_FALSE(frames.TryTake(50, 60));
  int resumedA = 0;
  EXPECT_TRUE(frames.WaitForRoom(50, 60, [&resumedA] { ++resumedA; }));
  EXPECT_TRUE(frames.TryTake(50, 30));  // A waits: B goes on
  frames.Take(10);                      // a third, not waiting, holds some
  EXPECT_FALSE(frames.TryTake(50, 80));
  int resumedB = 0;
  // B waits as well, but the third does not: nobody goes on yet.
  EXPECT_TRUE(frames.WaitForRoom(50, 80, [&resumedB] { ++resumedB; }));
  EXPECT_EQ(resumedA + resumedB, 0);
  frames.Give(10);  // the third is gone: everyone left waits, so they are woken
  EXPECT_EQ(resumedA + resumedB, 2);
  // Both try again; the first to wait lets the other go on.
  EXPECT_FALSE(frames.TryTake(50, 60));
  EXPECT_TRUE(frames.WaitForRoom(50, 60, [&resumedA] { ++resumedA; }));
  EXPECT_TRUE(frames.TryTake(50, 80));
  frames.Give(frames.Used());
}

// A decoder stops before its body would pass what others left of the bound,
// goes on once they have given it back, and gives back all it took.
TEST(PartialFramesTest, DecoderWaitsForMemoryAndGivesItBack) {
  PartialFrames frames;
  frames.SetBound(1u << 20);
  const std::string body = test::RandomText(600u << 10, 6);  // more than the 4 KiB a reader waits for
  const std::string payload = test::Gzip("20221208T124813\n" + std::to_string(body.size()) + "\n" + body + "\n0\n");
  for (FileSink sink : {FileSink::Disk, FileSink::Discard}) {
    SCOPED_TRACE(sink == FileSink::Disk ? "message" : "technical");
    ASSERT_TRUE(frames.TryTake(900u << 10, 0));  // another frame
    {
      PayloadDecoder decoder(sink, &frames);
      decoder.Feed(payload.data(), payload.size());
      if (sink == FileSink::Disk) {
        ASSERT_TRUE(decoder.Blocked());
        EXPECT_EQ(decoder.Wanted(), body.size());
        frames.Give(900u << 10);
        decoder.Resume();
      } else {
        EXPECT_FALSE(decoder.Blocked());  // counted, never waits
        EXPECT_GT(frames.Used(), (900u << 10) + body.size() - 1);
        frames.Give(900u << 10);
      }
      EXPECT_FALSE(decoder.Blocked());
      const auto message = decoder.Finish();
      ASSERT_TRUE(message);
      EXPECT_TRUE(message->Body() == body);
      EXPECT_EQ(frames.Used(), 0u);
    }
    EXPECT_EQ(frames.Used(), 0u);
  }
  // A decoder dropped unfinished gives back what it took.
  {
    PayloadDecoder decoder(FileSink::Disk, &frames);
    decoder.Feed(payload.data(), payload.size() / 2);
    EXPECT_GT(frames.Used(), 0u);
  }
  EXPECT_EQ(frames.Used(), 0u);
}

// What one message announced and has not written counts against the free
// space that the next one sees; written bytes show in the free space itself.
TEST(DiskReservationTest, OthersAnnouncedBytesCount) {
  const std::string dir = test::MakeDir("reserve");
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(dir.c_str(), &vfs), 0);
  const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  const std::uint64_t share = free / 10 * 6;
  DiskReservation first;
  DiskReservation second;
  ASSERT_TRUE(first.Reserve(dir, share, 0));
  EXPECT_FALSE(second.Reserve(dir, share, 0));
  first.Written(free / 10 * 3);  // as if written: the file system now counts them
  EXPECT_FALSE(second.Reserve(dir, share, free / 10 * 2));
  first.Release();
  EXPECT_TRUE(second.Reserve(dir, share, 0));
  second.Release();
  EXPECT_TRUE(first.Reserve(dir, 0, free * 2));  // nothing announced: nothing refused
}

}  // namespace
}  // namespace transport
