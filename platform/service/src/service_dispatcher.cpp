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

// Controls kept until the service has registered its handler and reported its first
// state (a stop during start must not be lost).
constexpr std::size_t kMaxEarlyControls = 64;

// What the running dispatcher shares with the service's threads.
class DispatcherState {
 public:
  void Begin(NotifySocket socket, pthread_t dispatcher) {
    std::lock_guard<std::mutex> lock(mutex_);
    socket_.emplace(std::move(socket));
    handler_ = nullptr;
    handle_.reset();
    early_.clear();
    ready_ = false;
    dispatcher_ = dispatcher;
  }

  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    socket_.reset();
    handler_ = nullptr;
    early_.clear();
    ready_ = false;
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

  // The service reported a state through `handle`: from the first report on, controls go
  // to its handler, and the dispatcher thread delivers those that came before.
  void Reported(const ServiceStatusHandle* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready_ || handle == nullptr || handle != handle_.get()) return;
    ready_ = true;
    if (!early_.empty()) ::pthread_kill(dispatcher_, WakeSignal());
  }

  // On the dispatcher thread: the kept controls, then `control` (0: none). Kept instead
  // (up to 64) while the service is not ready for them.
  void Dispatch(std::uint32_t control) {
    HandlerFunction handler;
    std::vector<std::uint32_t> controls;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ready_) {
        if (control != 0 && early_.size() < kMaxEarlyControls) early_.push_back(control);
        return;
      }
      handler = handler_;
      controls.swap(early_);
    }
    if (control != 0) controls.push_back(control);
    if (!handler) return;
    for (std::uint32_t each : controls) handler(each);
  }

 private:
  std::mutex mutex_;
  std::optional<NotifySocket> socket_;
  HandlerFunction handler_;
  std::unique_ptr<ServiceStatusHandle> handle_;
  std::vector<std::unique_ptr<ServiceStatusHandle>> retired_;
  std::vector<std::uint32_t> early_;
  bool ready_ = false;
  pthread_t dispatcher_{};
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

  const pthread_t dispatcher = ::pthread_self();
  State().Begin(std::move(*socket), dispatcher);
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
      State().Dispatch(0);  // the service is ready: deliver what came before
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
  const bool reported = handle != nullptr && handle->Report(status);
  State().Reported(handle);
  return reported;
}

}  // namespace fnk::service
