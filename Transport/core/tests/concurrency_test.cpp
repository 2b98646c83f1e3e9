// Tests that run threads; they also run under ThreadSanitizer.
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/block_deflate.hpp"
#include "codec/gzip_reader.hpp"
#include "codec/gzip_writer.hpp"
#include "log/log.hpp"
#include "codec/payload_codec.hpp"
#include "codec/payload_decoder.hpp"
#include "frame/partial_frames.hpp"
#include "message/message.hpp"
#include "files/temp_dir.hpp"
#include "test_env.hpp"

namespace transport {
namespace {

using test::Inflate;
using test::RandomText;

// Starts the shared counter 1000 below InvalidMessageId so that the 4000 takes from four threads
// run into that value. The set then has fewer than 4000 entries if any id was handed out twice.
TEST(MessageIdTest, ConcurrentIdsAreDistinct) {
  MessageIdCounter = InvalidMessageId - 1000;
  std::vector<std::vector<int>> taken(4);
  std::vector<std::thread> threads;
  for (auto& list : taken) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) list.push_back(TakeMessageId());
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(all.count(InvalidMessageId), 0u);
}

// Two readers alive at once on one thread must keep separate state, each giving back its own text.
TEST(GzipReaderTest, TwoReadersOnOneThreadAndManyThreads) {
  const std::string a = test::Gzip("aaaa"), b = test::Gzip("bbbb");
  GzipReader first(a);
  GzipReader second(b);
  char x[4], y[4];
  EXPECT_EQ(first.Read(x, 4), 4u);
  EXPECT_EQ(second.Read(y, 4), 4u);
  EXPECT_EQ(std::string(x, 4), "aaaa");
  EXPECT_EQ(std::string(y, 4), "bbbb");

  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  // Each thread round-trips 50 texts of 1000 to 1049 characters at levels i % 10, that is 0
  // through 9, with seeds that differ per thread. ok[t] counts exact matches only.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &ok] {
      for (int i = 0; i < 50; ++i) {
        const std::string text = RandomText(1000 + i, static_cast<unsigned>(t * 100 + i));
        if (Inflate(test::Gzip(text, i % 10)) == text) ++ok[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 50));
}

// Block mode: writers on two threads at once, two on one thread (one still
// serial), and one destroyed before Finish; the workers end with their writer.
TEST(GzipBlockMode, WritersOnSeveralThreads) {
  // Three block workers are shared by every writer in the process, and setting 0 at the end turns
  // block mode off for later tests.
  SetGzipWorkers(3);
  // The size is not a multiple of 300000 or of 1 MiB, so each writer's last Write is short.
  constexpr std::size_t size = (5u << 20) + 7;
  auto gzipLarge = [](unsigned seed, int level) {
    const std::string text = RandomText(size, seed);
    GzipWriter writer(level);
    writer.ExpectInput(size);
    for (std::size_t at = 0; at < size; at += 300000) writer.Write(text.substr(at, 300000));
    writer.Finish();
    return Inflate(writer.TakeOutput()) == text;
  };
  std::vector<std::thread> threads;
  std::vector<int> ok(2, 0);
  for (int t = 0; t < 2; ++t) {
    // Each of two threads compresses two large texts, first at level 1 and then at level 6. ok[t]
    // adds one per exact round trip, so both must reach 2.
    threads.emplace_back([t, &ok, &gzipLarge] {
      for (int i = 0; i < 2; ++i) ok[t] += gzipLarge(static_cast<unsigned>(10 * t + i), 1 + 5 * i);
    });
  }
  {
    const std::string text = RandomText(size, 99);
    // large announces its input and may use blocks, small never announces and stays serial, and
    // abandoned gets input but no Finish, so its destructor has to end the work its blocks still
    // hold.
    GzipWriter large(1), small(1), abandoned(6);
    small.Write("serial");
    large.ExpectInput(size);
    abandoned.ExpectInput(size);
    for (std::size_t at = 0; at < size; at += 1u << 20) {
      large.Write(text.substr(at, 1u << 20));
      abandoned.Write(text.substr(at, 1u << 20));
      // The loop runs six times (5 MiB + 7 in 1 MiB steps), so small ends as "serial" followed by
      // six x.
      small.Write("x");
    }
    ASSERT_TRUE(large.Finish() && small.Finish());
    EXPECT_TRUE(Inflate(large.TakeOutput()) == text);
    EXPECT_EQ(Inflate(small.TakeOutput()), "serial" + std::string(6, 'x'));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(2, 2));
  SetGzipWorkers(0);
}

TEST(TempDirConcurrency, SetTempDirDuringReads) {
  // The trailing slash is dropped, as the next line checks.
  SetTempDir(test::TestDir() + "/mine/");
  EXPECT_EQ(GetTempDir(), test::TestDir() + "/mine");
  std::vector<std::thread> threads;
  // Even threads keep replacing the directory while odd ones read it. Every value set here begins
  // with a slash, so a read starting with any other character would show a broken value.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        if (t % 2 == 0) {
          SetTempDir("/dir/" + std::to_string(i));
        } else {
          EXPECT_EQ(GetTempDir().substr(0, 1), "/");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// Two decoders writing the same name: the file always holds one whole
// content, never a mix.
TEST(DecodeConcurrency, SameNameFromTwoThreadsIsNeverMixed) {
  const std::string dir = test::MakeDir("same-name");
  SetTempDir(dir);
  const std::size_t size = 1u << 20;
  std::vector<std::string> payloads;
  for (char c : {'a', 'b'}) {
    // Both payloads name the same file, same.bin, with a 1 MiB body: one all a, the other all b.
    const std::string text = "20221208T124813\n1\nx\n1\n\"same.bin\"\n" + std::to_string(size) + "\n" +
                             std::string(size, c);
    payloads.push_back(test::Gzip(text, 1));
  }
  // In each of ten rounds both decoders run at once. Afterwards the file must hold exactly one
  // body and be the directory's only entry, so no other file is left behind.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    for (const std::string& payload : payloads) {
      threads.emplace_back([&payload] { EXPECT_TRUE(DeserializeMessage(payload)); });
    }
    for (auto& t : threads) t.join();
    const std::string content = test::ReadFile(dir + "/same.bin");
    ASSERT_EQ(content.size(), size);
    EXPECT_TRUE(content == std::string(size, 'a') || content == std::string(size, 'b'));
    EXPECT_EQ(test::ListDir(dir), std::vector<std::string>{"same.bin"});
  }
}

// Decoders on several threads share a small memory account, as the
// connections of a process do: each waits while the others hold too much and
// goes on when woken; together they never all stand still, every body
// arrives whole, and nothing stays taken.
TEST(PartialFramesConcurrency, DecodersWaitForEachOtherAndAllFinish) {
  PartialFrames frames;
  frames.SetBound(1u << 20);
  std::vector<std::string> bodies;
  std::vector<std::string> payloads;
  for (unsigned i = 0; i < 8; ++i) {
    // Eight bodies from 300 KiB to 580 KiB, together several times the 1 MiB bound, so the
    // decoders have to wait for each other.
    bodies.push_back(RandomText((300u + 40 * i) << 10, i));
    payloads.push_back(test::Gzip("20221208T124813\n" + std::to_string(bodies.back().size()) + "\n" +
                                  bodies.back() + "\n0\n"));
  }
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        PayloadDecoder decoder(FileSink::Disk, &frames);
        std::mutex mutex;
        std::condition_variable woken;
        bool resumed = false;
        for (std::size_t at = 0; at < payloads[i].size(); at += 16384) {
          decoder.Feed(payloads[i].data() + at, std::min<std::size_t>(16384, payloads[i].size() - at));
          // A resumed decoder may block again, so it keeps asking for room until it is no longer
          // blocked.
          while (decoder.Blocked()) {
            // Cleared before each wait, so a wake-up from an earlier wait is not taken for this
            // one.
            resumed = false;
            // true means the callback was stored and runs later, possibly on another thread that
            // gives memory back. false means the room is already there and the decoder resumes at
            // once.
            if (frames.WaitForRoom(decoder.Wanted(), decoder.Held(), [&] {
                  // Setting the flag under the mutex means the waiter either sees it in its
                  // predicate or is already waiting when notify_one runs, so no wake-up is lost.
                  std::lock_guard<std::mutex> lock(mutex);
                  resumed = true;
                  woken.notify_one();
                })) {
              std::unique_lock<std::mutex> lock(mutex);
              // The 30-second limit turns a decoder that is never woken into a failure instead of
              // a hang.
              ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(30), [&] { return resumed; }))
                  << "decoder " << i << " never woken";
            }
            decoder.Resume();
          }
        }
        const auto message = decoder.Finish();
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->Body() == bodies[i]) << "decoder " << i;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(frames.Used(), 0u);
}

}  // namespace
}  // namespace transport
