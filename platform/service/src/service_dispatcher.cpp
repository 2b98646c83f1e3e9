#include "fnk/service/service_dispatcher.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

namespace fnk::service {
namespace {

int WakeSignal() { return SIGRTMIN + 1; }

sigset_t DispatcherSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&set, sig);
  sigaddset(&set, SIGRTMIN);
  sigaddset(&set, WakeSignal());
  return set;
}

// What the running dispatcher shares with the service's threads.
class DispatcherState {
 public:
  void Begin(NotifySocket socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    socket_.emplace(std::move(socket));
    handler_ = nullptr;
    handle_.reset();
  }

  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    socket_.reset();
    handler_ = nullptr;
    // the handle stays allocated: a late SetServiceStatus must not touch freed memory
    if (handle_) retired_.push_back(std::move(handle_));
  }

  ServiceStatusHandle* Register(HandlerFunction handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_ || handle_) return nullptr;
    handler_ = std::move(handler);
    handle_ = std::make_unique<ServiceStatusHandle>(std::move(*socket_));
    socket_.reset();
    return handle_.get();
  }

  void Dispatch(std::uint32_t control) {
    HandlerFunction handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(control);
  }

 private:
  std::mutex mutex_;
  std::optional<NotifySocket> socket_;
  HandlerFunction handler_;
  std::unique_ptr<ServiceStatusHandle> handle_;
  std::vector<std::unique_ptr<ServiceStatusHandle>> retired_;
};

DispatcherState& State() {
  static DispatcherState* state = new DispatcherState();  // outlives every thread
  return *state;
}

}  // namespace

std::uint32_t ControlFromSignal(const siginfo_t& info) {
  if (info.si_signo == SIGTERM) return SERVICE_CONTROL_STOP;
  if (info.si_signo == SIGUSR1) return SERVICE_CONTROL_PAUSE;
  if (info.si_signo == SIGUSR2) return SERVICE_CONTROL_CONTINUE;
  if (info.si_signo == SIGHUP) return SERVICE_CONTROL_PARAMCHANGE;
  if (info.si_signo == SIGRTMIN && info.si_code == SI_QUEUE && info.si_value.sival_int > 0) {
    return static_cast<std::uint32_t>(info.si_value.sival_int);
  }
  return 0;
}

bool StartServiceCtrlDispatcher(const std::string& serviceName, const ServiceMainFunction& serviceMain) {
  std::optional<NotifySocket> socket = NotifySocket::FromEnvironment();
  if (!socket) return false;
  ::unsetenv("NOTIFY_SOCKET");  // programs that the service starts do not report for it

  // Blocked before the service's threads exist, so every thread inherits the mask and
  // only sigwaitinfo below takes these signals. The mask stays: a stop that arrives
  // after the service ended must not kill the exiting program.
  const sigset_t signals = DispatcherSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  State().Begin(std::move(*socket));
  const pthread_t dispatcher = ::pthread_self();
  std::atomic<bool> finished{false};
  std::vector<char> name(serviceName.begin(), serviceName.end());
  name.push_back('\0');
  std::thread service([&] {
    char* argv[] = {name.data(), nullptr};
    serviceMain(1, argv);
    finished.store(true);
    ::pthread_kill(dispatcher, WakeSignal());
  });
  for (;;) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&signals, &info);
    if (sig < 0) continue;
    if (sig == WakeSignal()) {
      if (finished.load()) break;
      continue;
    }
    if (const std::uint32_t control = ControlFromSignal(info); control != 0) State().Dispatch(control);
  }
  service.join();
  State().End();
  return true;
}

ServiceStatusHandle* RegisterServiceCtrlHandler(const std::string& /*serviceName*/, HandlerFunction handler) {
  return State().Register(std::move(handler));
}

bool SetServiceStatus(const ServiceStatusHandle* handle, const ServiceStatus& status) {
  return handle != nullptr && handle->Report(status);
}

}  // namespace fnk::service
