// Bounded lookups with a lookup that blocks until the test lets it go:
// abandoned results never show, the cap answers at once, and an ended
// abandoned worker frees its place (TSan: label concurrency).
#include "network/lookup_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <atomic>

namespace fnk::tools {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_gate_lock;
std::condition_variable g_gate_opened;
bool g_gate_open = false;

std::string Echo(const std::string& input) { return "{" + input + "}"; }

std::string BlockedLookup(const std::string& input) {
  std::unique_lock<std::mutex> hold(g_gate_lock);
  g_gate_opened.wait(hold, [] { return g_gate_open; });
  return "late " + input;
}

void SetGate(bool open) {
  std::lock_guard<std::mutex> hold(g_gate_lock);
  g_gate_open = open;
  g_gate_opened.notify_all();
}

bool WaitForAbandoned(int count) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (AbandonedLookups() != count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(LookupWorker, AQuickLookupAnswers) { EXPECT_EQ(RunBoundedLookup(Echo, "a"), "{a}"); }

TEST(LookupWorker, SlowLookupsAreAbandonedAndCappedAtSixteen) {
  SetGate(false);
  for (int i = 0; i < kMaxAbandonedLookups; ++i) {
    auto start = Clock::now();
    EXPECT_EQ(RunBoundedLookup(BlockedLookup, "x"), "");
    auto took = Clock::now() - start;
    EXPECT_GE(took, kLookupWait);
    EXPECT_LT(took, std::chrono::milliseconds(300));
  }
  EXPECT_EQ(AbandonedLookups(), kMaxAbandonedLookups);
  // The seventeenth answers empty at once, even a quick one.
  auto start = Clock::now();
  EXPECT_EQ(RunBoundedLookup(Echo, "b"), "");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));

  // The late answers reach no call; the places come back.
  SetGate(true);
  ASSERT_TRUE(WaitForAbandoned(0));
  EXPECT_EQ(RunBoundedLookup(Echo, "c"), "{c}");
}

TEST(LookupWorker, CallsFromSeveralThreadsKeepTheirOwnAnswers) {
  SetGate(true);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 20; ++i) {
        std::string input = std::to_string(t) + "." + std::to_string(i);
        if (RunBoundedLookup(Echo, input) != "{" + input + "}") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace fnk::tools
