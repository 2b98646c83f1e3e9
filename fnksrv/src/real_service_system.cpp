/*
 * Binds ServiceSystem to the real process: wall-clock sleeps, a condition-variable event,
 * std::thread threads and the common census. The server start checks the path's ownership before
 * opening the program through the shell. Handler registration, the start-type mirror and the named
 * events pass through to the service library under the service's name.
 */
#include "real_service_system.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fnk/common/census.hpp"
#include "fnk/common/module_directory.hpp"
#include "fnk/platform/shell_open.hpp"
#include "message_table.hpp"
#include "start_type_settings.hpp"
#include "trusted_path.hpp"

namespace fnk::fnksrv {
namespace {

class ConditionEvent : public LocalEvent {
 public:
  // The flag stays set, so every waiter, present or later, returns, as with a manual-reset event.
  void Set() override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void Wait() override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a Set that comes before Wait, and it also covers spurious wake-ups.
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

class StdThread : public ServiceThread {
 public:
  explicit StdThread(std::function<void()> body) : thread_(std::move(body)) {}
  // Joins here, because destroying a std::thread that is still joinable calls std::terminate.
  ~StdThread() override {
    if (thread_.joinable()) thread_.join();
  }
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

std::string ServerProgramPath(const std::string& moduleDirectory) {
  // The folder is expected to end in a slash: "/opt/f/" gives "/opt/f/fnkserver.exe", while a
  // relative folder gives "".
  if (moduleDirectory.empty() || moduleDirectory.front() != '/') return {};
  return moduleDirectory + "fnkserver.exe";
}

void RealServiceSystem::Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::unique_ptr<LocalEvent> RealServiceSystem::CreateLocalEvent() { return std::make_unique<ConditionEvent>(); }

std::unique_ptr<ServiceThread> RealServiceSystem::StartThread(std::function<void()> body) {
  return std::make_unique<StdThread>(std::move(body));
}

int RealServiceSystem::CheckProcesses() { return common::CheckProcesses(); }

std::string RealServiceSystem::StartServer() {
  const std::string folder = common::GetModuleDirectory();
  const std::string server = ServerProgramPath(folder);
  if (server.empty()) return {};
  // it runs as root: only from where no one else can change it
  if (std::string place = UntrustedPlace(server); !place.empty()) return place;
  platform::ShellOpen(server, "", folder);
  return {};
}

service::ServiceStatusHandle* RealServiceSystem::RegisterHandler(service::HandlerFunction handler) {
  return service::RegisterServiceCtrlHandler(kServiceName, std::move(handler));
}

void RealServiceSystem::SaveStartType() { StartTypeSettings().SaveStartTypeToIni(kServiceName); }

std::unique_ptr<service::NamedEvent> RealServiceSystem::CreateNamedEvent(const std::string& name, int* error) {
  return service::NamedEvent::Create(name, "", error);
}

std::unique_ptr<service::NamedEvent> RealServiceSystem::OpenNamedEvent(const std::string& name, int* error) {
  return service::NamedEvent::Open(name, "", error);
}

}  // namespace fnk::fnksrv
