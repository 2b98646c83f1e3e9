#include "manual_clock.hpp"

namespace fnk::fnksrv::testing {

class ManualClock::Event : public LocalEvent {
 public:
  explicit Event(ManualClock& clock) : clock_(clock) {}
  // Set never resets, so every thread already waiting is woken and any later Wait returns at once
  // through set_.
  void Set() override {
    std::lock_guard<std::mutex> lock(clock_.mutex_);
    set_ = true;
    clock_.WakeEventWaiters(this);
  }
  void Wait() override {
    std::unique_lock<std::mutex> lock(clock_.mutex_);
    if (set_) return;
    Waiter waiter;
    waiter.event = this;
    clock_.Block(lock, waiter);
  }
  // Read and written only under the clock's mutex, so a Set cannot fall between Wait's check and
  // its Block.
  bool set_ = false;  // guarded by the clock's mutex

 private:
  ManualClock& clock_;
};

class ManualClock::Thread : public ServiceThread {
 public:
  explicit Thread(ManualClock& clock) : done_(clock) {}
  // Join parks like any other event wait, so a thread joining another counts as blocked and time
  // can still move.
  void Join() override { done_.Wait(); }
  Event& done() { return done_; }

 private:
  Event done_;
};

ManualClock::~ManualClock() {
  // Only threads whose body has returned get here in the tests, so the joins finish without
  // waiting for virtual time.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::int64_t ManualClock::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

// Expects the lock to be held. Lowering runnable_ and notifying lets Run see that this thread is
// parked. The waker raises runnable_ again before this thread resumes, so Run cannot move time
// past a woken thread that has not run yet.
void ManualClock::Block(std::unique_lock<std::mutex>& lock, Waiter& waiter) {
  waiters_.push_back(&waiter);
  --runnable_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return waiter.woken; });
}

void ManualClock::WakeWaiters(const std::function<bool(const Waiter&)>& due) {
  // erase returns the next element, so the loop can remove entries while it walks the list. Every
  // waiter that matches is released, not only the first.
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (due(**it)) {
      (*it)->woken = true;
      ++runnable_;
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  changed_.notify_all();
}

void ManualClock::WakeEventWaiters(const void* event) {
  WakeWaiters([event](const Waiter& waiter) { return waiter.event == event; });
}

// The deadline is relative to virtual now_: a Sleep(1000) issued at 5000 wakes when Run moves now_
// to 6000.
void ManualClock::Sleep(unsigned milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  Waiter waiter;
  waiter.deadline = now_ + milliseconds;
  Block(lock, waiter);
}

std::unique_ptr<LocalEvent> ManualClock::CreateEvent() { return std::make_unique<Event>(*this); }

std::unique_ptr<ServiceThread> ManualClock::StartThread(std::function<void()> body) {
  auto handle = std::make_unique<Thread>(*this);
  Event* done = &handle->done();
  std::lock_guard<std::mutex> lock(mutex_);
  // Both counts rise under the lock before the thread exists, so Run cannot see zero runnable
  // threads in the gap between the spawn and the body starting.
  ++runnable_;
  ++alive_;
  threads_.emplace_back([this, done, body = std::move(body)] {
    body();
    std::lock_guard<std::mutex> end(mutex_);
    // done is set and its joiners are woken under the same lock that lowers the counts, so Run
    // never sees alive_ reach 0 while a Join is still parked.
    done->set_ = true;
    WakeEventWaiters(done);
    --runnable_;
    --alive_;
    changed_.notify_all();
  });
  return handle;
}

void ManualClock::At(std::int64_t at, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  actions_.emplace(at, std::move(action));
}

// Example: one thread calls Sleep(2000) at 0, and an action is set for 500. Run sees nothing
// runnable, finds the action not yet due and takes next = 500. It sets now_ to 500, runs the
// action on the next pass, then moves to 2000 and wakes the sleeper.
bool ManualClock::Run(std::int64_t limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return runnable_ == 0; });
    if (alive_ == 0) return true;
    if (!actions_.empty() && actions_.begin()->first <= now_) {
      std::function<void()> action = std::move(actions_.begin()->second);
      actions_.erase(actions_.begin());
      // The lock is released while the action runs, because actions call into the service and may
      // set events, which take this same mutex.
      lock.unlock();
      action();
      lock.lock();
      continue;
    }
    // The earliest time among the actions and the sleep deadlines. Waiters on events have deadline
    // -1 and never count.
    std::int64_t next = actions_.empty() ? -1 : actions_.begin()->first;
    for (const Waiter* waiter : waiters_) {
      if (waiter->deadline >= 0 && (next < 0 || waiter->deadline < next)) next = waiter->deadline;
    }
    // next < 0 means that only waiters on events remain and no action can set them.
    if (next < 0 || next > limit) return false;  // stuck on events, or out of time
    now_ = next;
    WakeWaiters([this](const Waiter& waiter) { return waiter.deadline >= 0 && waiter.deadline <= now_; });
  }
}

}  // namespace fnk::fnksrv::testing
