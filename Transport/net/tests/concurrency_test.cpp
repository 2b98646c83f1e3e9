// Host threads and I/O threads at once; the sanitizer builds run these.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "connection/encode_team.hpp"
#include "message/message.hpp"
#include "net_test_support.hpp"

namespace transport::test {
namespace {

using namespace std::chrono_literals;

int Send(LocalNode& from, const std::string& port, const std::string& text, bool wait) {
  return from.host.DoSendMessage(port.c_str(), "127.0.0.1", text.c_str(), false, MessageTag, wait);
}

// Frames of one connection go out in the order they were handed over.
TEST(Concurrency, SendsToOnePeerKeepTheirOrder) {
  OpenTestLog();
  LocalNode receiver;
  LocalNode sender;
  const std::string port = receiver.PortText();
  ASSERT_NE(Send(sender, port, ";hello", true), InvalidMessageId);
  ASSERT_FALSE(receiver.WaitRecord().empty());
  constexpr int Threads = 4;
  constexpr int PerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) {
        Send(sender, port, ";" + std::to_string(t) + " " + std::to_string(i), i % 2 == 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::map<int, int> next;
  for (int n = 0; n < Threads * PerThread; ++n) {
    std::string record = receiver.WaitRecord();
    ASSERT_FALSE(record.empty()) << n;
    std::string body = record.substr(record.rfind(';') + 1);
    int t = std::stoi(body);
    int i = std::stoi(body.substr(body.find(' ') + 1));
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

// The incoming queue over its bound pauses every connection; a host thread
// that pops resumes them from its own thread, and nothing is lost or reordered.
TEST(Concurrency, QueueBoundPausesAndResumesConnections) {
  OpenTestLog();
  LocalNode receiver;
  receiver.incoming.SetBound(16 * 1024);
  constexpr int Senders = 3;
  constexpr int PerSender = 150;
  std::vector<std::unique_ptr<LocalNode>> senders;
  std::vector<std::thread> threads;
  const std::string port = receiver.PortText();
  for (int s = 0; s < Senders; ++s) senders.push_back(std::make_unique<LocalNode>());
  for (int s = 0; s < Senders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < PerSender; ++i) {
        Send(*senders[s], port, ";" + std::to_string(s) + " " + std::to_string(i) + " " +
                                    std::string(2000, 'q'),
             true);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Given time to overshoot, the queue stays within a frame per connection
  // of its bound, though each read brings many frames.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(receiver.incoming.Bytes(), 16u * 1024 + Senders * 4096);
  std::map<int, int> next;
  for (int n = 0; n < Senders * PerSender; ++n) {
    std::string record = receiver.WaitRecord();
    ASSERT_FALSE(record.empty()) << n;
    std::string body = record.substr(record.rfind(';') + 1);
    int s = std::stoi(body);
    int i = std::stoi(body.substr(body.find(' ') + 1));
    EXPECT_EQ(i, next[s]) << "sender " << s;
    next[s] = i + 1;
  }
}

// Several threads find no connection for a new address at the same moment.
TEST(Concurrency, SendsToANewAddress) {
  OpenTestLog();
  LocalNode receiver;
  LocalNode sender;
  const std::string port = receiver.PortText();
  constexpr int Threads = 8;
  constexpr int PerThread = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) Send(sender, port, ";m", (t + i) % 2 == 0);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int n = 0; n < Threads * PerThread; ++n) ASSERT_FALSE(receiver.WaitRecord().empty()) << n;
}

// Concurrent queries each get their own answer.
TEST(Concurrency, CheckPortQueries) {
  OpenTestLog();
  LocalNode peer;
  LocalNode node;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        if (node.host.CheckPortQuery(peer.PortText().c_str(), "127.0.0.1", 3000) == 0) ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 24);
  EXPECT_EQ(node.responses.Waiting(), 0u);
}

// Both ends are destroyed while frames flow; nothing crashes or hangs.
TEST(Concurrency, DestroyDuringTraffic) {
  OpenTestLog();
  LocalNode receiver;
  LocalNode sender;
  sender.host.SetDestroyWait(2s);
  const std::string port = receiver.PortText();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000 && !stop; ++i) Send(sender, port, ";traffic", (t + i) % 2 == 0);
    });
  }
  // Traffic is flowing once the receiver holds a message.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (receiver.incoming.Size() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(receiver.host.Destroy(), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sender.host.Destroy(), 0);
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Send(sender, port, ";late", true), InvalidMessageId);
  receiver.host.Create(0, 1);
  EXPECT_GT(receiver.incoming.Size(), 0u);
}

// Every piece runs exactly once and Run returns only after all ran: with no
// helpers, with a helper whose context never runs (the caller takes its
// pieces), and with running helpers.
TEST(EncodeTeam, EveryPieceRunsOnce) {
  using Context = boost::asio::io_context;
  auto idle = std::make_shared<Context>(1);
  std::vector<std::shared_ptr<Context>> running = {std::make_shared<Context>(1),
                                                   std::make_shared<Context>(1)};
  std::vector<boost::asio::executor_work_guard<Context::executor_type>> guards;
  std::vector<std::thread> threads;
  for (auto& context : running) {
    guards.push_back(boost::asio::make_work_guard(*context));
    threads.emplace_back([context] { context->run(); });
  }
  const std::vector<std::vector<std::shared_ptr<Context>>> helperSets = {
      {}, {idle}, running, {idle, running[0]}};
  for (const auto& helpers : helperSets) {
    EncodeTeam team;
    team.SetContexts(helpers);
    for (std::size_t parts : {0, 1, 2, 7, 64}) {
      for (int round = 0; round < 50; ++round) {
        std::vector<std::atomic<int>> runs(parts);
        team.Run(parts, [&runs](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < parts; ++i) {
          ASSERT_EQ(runs[i].load(), 1) << helpers.size() << " helpers, part " << i << " of " << parts;
        }
      }
    }
  }
  guards.clear();
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace transport::test
