// The incoming queue holds any number of messages; over its byte bound it
// asks readers to pause and resumes them below half of it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "server/incoming_queue.hpp"
#include "message/message.hpp"

namespace transport::test {
namespace {

std::shared_ptr<Message> Sized(std::size_t bytes, char mark) {
  return Message::CreateTech(PeerAddress("127.0.0.1", 1), std::string(bytes, mark));
}

TEST(IncomingQueueTest, PausesOverTheBoundResumesBelowHalfKeepsOrder) {
  IncomingQueue queue;
  queue.SetBound(10000);
  int resumed = 0;
  EXPECT_FALSE(queue.PauseIfFull([&] { ++resumed; }));
  for (char mark = 'a'; mark < 'f'; ++mark) queue.Push(Sized(3000, mark));
  EXPECT_GT(queue.Bytes(), 10000u);
  EXPECT_TRUE(queue.PauseIfFull([&] { ++resumed; }));
  EXPECT_TRUE(queue.PauseIfFull([&] { ++resumed; }));
  std::string order;
  while (std::shared_ptr<Message> message = queue.TryPop()) {
    order += message->Body()[0];
    // Still above half after two pops: nobody resumed yet.
    if (order.size() < 4) {
      EXPECT_EQ(resumed, 0) << order;
    }
  }
  EXPECT_EQ(order, "abcde");
  EXPECT_EQ(resumed, 2);
  EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(IncomingQueueTest, BoundSetting) {
  struct Case {
    const char* text;  // nullptr: unset
    std::size_t bytes;
  };
  const Case cases[] = {
      {nullptr, IncomingQueue::DefaultBoundBytes}, {"16", 16u << 20},
      {"0", IncomingQueue::DefaultBoundBytes},     {"-1", IncomingQueue::DefaultBoundBytes},
      {"12x", IncomingQueue::DefaultBoundBytes},   {"99999999999", IncomingQueue::DefaultBoundBytes},
  };
  for (const Case& c : cases) {
    if (c.text) {
      setenv("TRANSPORT_QUEUE_MAX_MIB", c.text, 1);
    } else {
      unsetenv("TRANSPORT_QUEUE_MAX_MIB");
    }
    EXPECT_EQ(QueueBoundFromEnvironment(), c.bytes) << (c.text ? c.text : "unset");
  }
  unsetenv("TRANSPORT_QUEUE_MAX_MIB");
}

}  // namespace
}  // namespace transport::test
