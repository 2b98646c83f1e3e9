#pragma once
// The service: ServiceMain, the control handler and the server watch thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "event_logger.hpp"
#include "fnk/service/service_status.hpp"
#include "service_system.hpp"

namespace fnk::fnksrv {

class FennickService {
 public:
  FennickService(ServiceSystem& system, EventLogger& log) : system_(system), log_(log) {}

  // Runs the service until it has stopped; false when it could not start (no stop event,
  // no control handler).
  bool ServiceMain();
  void ServiceHandler(std::uint32_t control);
  void ServerWatchThread();

 private:
  void ReportStatus(std::uint32_t state, std::uint32_t waitHint = 0);
  void ReportCurrentStatus();
  void Log(std::uint32_t id);
  void LogRefusedEvent(const std::string& name, int error);
  // The stop sequence has begun (or the stop control came).
  bool Stopping() const;
  // Sleeps, looking for a stop every 100 ms; false as soon as the service is stopping.
  bool WaitUnlessStopping(unsigned milliseconds);
  // Up to 30 checks a second apart while no server runs; true when the service stopped
  // itself after the 30th. A stop ends it at once.
  bool AbsenceCheck();
  void ClearStopEvents();
  void SignalStopEvents();

  ServiceSystem& system_;
  EventLogger& log_;
  std::mutex statusMutex_;
  service::ServiceStatus status_;
  service::ServiceStatusHandle* statusHandle_ = nullptr;
  // Lives as long as the service object, so a late stop control finds it.
  std::unique_ptr<LocalEvent> serviceStopEvent_;
  std::atomic<int> serviceRunning_{0};
  std::atomic<int> servicePaused_{0};
  std::atomic<int> serverStartPending_{0};
  std::atomic<int> stopRequested_{0};
};

}  // namespace fnk::fnksrv
