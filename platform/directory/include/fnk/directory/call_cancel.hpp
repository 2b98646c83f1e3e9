#pragma once
// Cancellation of the directory calls of one thread from another: while a
// scope lives on a thread, every directory server socket that thread opens
// is known to the cancel; Cancel shuts them down, so that a call waiting in
// libldap ends at once, and makes every later connection of the scope fail.
//
//   auto cancel = std::make_shared<CallCancel>();
//   // worker:  CallCancel::Scope scope(cancel); provider.Open(...) ...
//   // other:   cancel->Cancel();
#include <memory>
#include <mutex>
#include <vector>

namespace fnk::directory {

class CallCancel {
 public:
  void Cancel();
  bool Cancelled() const;

  // The calling thread's directory calls go under `cancel` while it lives.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<CallCancel> cancel);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<CallCancel> saved_;
  };

  // The cancel of the calling thread's scope; null outside one.
  static std::shared_ptr<CallCancel> Current();

  // For the connection code: a socket that Cancel shuts down until it is
  // forgotten (always before it is closed). False when the cancel came
  // already (the socket is shut down then).
  bool Watch(int fd);
  void Forget(int fd);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::vector<int> sockets_;
};

}  // namespace fnk::directory
