#pragma once
// A manual clock for the service's threads: virtual time moves only when every thread it
// started is blocked in Sleep, on one of its events or in Join; it then jumps to the next
// wake-up or scheduled action. Cases of minutes of service time run in milliseconds and
// in the same order every time.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "service_system.hpp"

namespace fnk::fnksrv::testing {

class ManualClock {
 public:
  ~ManualClock();

  std::int64_t Now();
  void Sleep(unsigned milliseconds);
  std::unique_ptr<LocalEvent> CreateEvent();
  std::unique_ptr<ServiceThread> StartThread(std::function<void()> body);

  // Runs action on the driving thread at virtual time `at` (milliseconds).
  void At(std::int64_t at, std::function<void()> action);
  // Drives time until every started thread has ended or the limit is passed; true when
  // they all ended.
  bool Run(std::int64_t limit);

 private:
  struct Waiter {
    std::int64_t deadline = -1;  // -1: waits on an event
    const void* event = nullptr;
    bool woken = false;
  };
  class Event;
  class Thread;

  void Block(std::unique_lock<std::mutex>& lock, Waiter& waiter);
  // with the lock held
  void WakeWaiters(const std::function<bool(const Waiter&)>& due);
  void WakeEventWaiters(const void* event);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t now_ = 0;
  int runnable_ = 0;
  int alive_ = 0;
  std::list<Waiter*> waiters_;
  std::multimap<std::int64_t, std::function<void()>> actions_;
  std::vector<std::thread> threads_;
};

}  // namespace fnk::fnksrv::testing
