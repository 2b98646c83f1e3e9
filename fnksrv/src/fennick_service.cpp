/*
 * Runs the service: ServiceMain registers the control handler, reports running and starts a watch
 * thread that starts the server once, then stops the service once no server has run for 30 checks
 * in a row. ServiceMain, the control handler and the watch thread share four atomic flags, and
 * every status write goes through one mutex. A stop, from the manager or from the watch thread,
 * sets the local stop event. ServiceMain then reports stop pending, signals the two named stop
 * events, clears serviceRunning_ so the watch loops end, joins the thread and reports stopped.
 */
#include "fennick_service.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "message_table.hpp"

namespace fnk::fnksrv {
namespace {

// These are census results as ServiceSystem::CheckProcesses defines them: 1 means no server runs,
// 3 means two or more restart programs run.
constexpr int kNoServer = 1;
constexpr int kRestartProgramsBusy = 3;
// There are 30 checks one second apart, so a server missing for about 30 s in a row stops the
// service.
constexpr int kAbsenceChecks = 30;
constexpr unsigned kStopCheckMs = 100;  // how often the watch's waits look for a stop
constexpr const char* kStopEvents[] = {"FNK_SERVER_STOP", "FNK_REPORT_SERVER_STOP"};
constexpr std::uint32_t kStopWaitHint = 30000;
constexpr std::uint32_t kAcceptedControls = service::SERVICE_ACCEPT_STOP | service::SERVICE_ACCEPT_PAUSE_CONTINUE |
                                            service::SERVICE_ACCEPT_PARAMCHANGE |
                                            service::SERVICE_ACCEPT_NETBINDCHANGE;

}  // namespace

// Each report sets the check point back to 0, and the mutex keeps the handler thread and
// ServiceMain from interleaving their updates of status_.
void FennickService::ReportStatus(std::uint32_t state, std::uint32_t waitHint) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  status_.currentState = state;
  status_.checkPoint = 0;
  status_.waitHint = waitHint;
  service::SetServiceStatus(statusHandle_, status_);
}

void FennickService::ReportCurrentStatus() {
  std::lock_guard<std::mutex> lock(statusMutex_);
  service::SetServiceStatus(statusHandle_, status_);
}

void FennickService::Log(std::uint32_t id) { log_.LogEvent(id, nullptr, 0, {kServiceName}); }

void FennickService::LogRefusedEvent(const std::string& name, int error) {
  const std::string why = error == EPERM   ? "its file or folder belongs to another user or others may write it"
                          : error == ELOOP ? "its file is a link"
                                           : std::generic_category().message(error);
  log_.LogEvent(MSG_EVENT_REFUSED, nullptr, 0, {kServiceName, name, why});
}

bool FennickService::ServiceMain() {
  // The flags are reset first, so a second run of ServiceMain on the same object starts from a
  // clean state.
  serviceRunning_ = 0;
  stopRequested_ = 0;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_ = {};
    status_.serviceType = service::SERVICE_WIN32_OWN_PROCESS;
    status_.controlsAccepted = kAcceptedControls;
  }
  // The event is created before the handler is registered, so a stop control that arrives at once
  // finds it.
  serviceStopEvent_ = system_.CreateLocalEvent();
  if (!serviceStopEvent_) return false;
  service::ServiceStatusHandle* handle = system_.RegisterHandler([this](std::uint32_t control) { ServiceHandler(control); });
  if (handle == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    statusHandle_ = handle;
  }
  Log(MSG_SERVICE_STARTED);
  ReportStatus(service::SERVICE_RUNNING);
  // The events are cleared before the watch thread exists and can start a server.
  ClearStopEvents();

  // This is set before the thread starts; while it is still 0, Stopping() is true and the thread's
  // first wait would end the thread at once.
  serviceRunning_ = 1;
  std::unique_ptr<ServiceThread> watch = system_.StartThread([this] { ServerWatchThread(); });
  system_.Sleep(200);
  system_.SaveStartType();

  // Blocks until a stop control, or the watch thread's own stop from AbsenceCheck, sets the event.
  serviceStopEvent_->Wait();
  ReportStatus(service::SERVICE_STOP_PENDING, kStopWaitHint);
  SignalStopEvents();

  system_.Sleep(50);
  // Clearing the flag makes Stopping() true, so the watch thread's waits return at their next 100
  // ms check and Join can finish.
  serviceRunning_ = 0;
  if (watch) watch->Join();
  system_.Sleep(50);
  servicePaused_ = 0;
  ReportStatus(service::SERVICE_STOPPED);
  return true;
}

void FennickService::ClearStopEvents() {
  // A signal of an earlier stop, kept by a handle that outlived it, must not stop the
  // server of this run.
  for (const char* name : kStopEvents) {
    int error = 0;
    if (std::unique_ptr<service::NamedEvent> event = system_.OpenNamedEvent(name, &error)) {
      event->Reset();
    } else if (error != ENOENT) {
      LogRefusedEvent(name, error);
    }
  }
}

void FennickService::SignalStopEvents() {
  // Both exist before either is set, so a server that waits on the second sees it too.
  std::unique_ptr<service::NamedEvent> events[std::size(kStopEvents)];
  for (std::size_t i = 0; i < std::size(kStopEvents); ++i) {
    int error = 0;
    events[i] = system_.CreateNamedEvent(kStopEvents[i], &error);
    if (!events[i]) LogRefusedEvent(kStopEvents[i], error);
  }
  for (std::unique_ptr<service::NamedEvent>& event : events) {
    if (!event) continue;
    event->Set();
    // Each event stays open for 500 ms after it is set before its handle is released.
    system_.Sleep(500);
    event.reset();
  }
}

// Only STOP sets the stop event; the other known codes report status and log, and unknown codes
// are ignored.
void FennickService::ServiceHandler(std::uint32_t control) {
  switch (control) {
    case service::SERVICE_CONTROL_STOP:
      stopRequested_ = 1;
      if (serviceStopEvent_) serviceStopEvent_->Set();
      break;
    case service::SERVICE_CONTROL_PAUSE:
      ReportStatus(service::SERVICE_PAUSED);
      Log(MSG_SERVICE_PAUSED);
      servicePaused_ = 1;
      break;
    case service::SERVICE_CONTROL_CONTINUE:
      ReportStatus(service::SERVICE_RUNNING);
      Log(MSG_SERVICE_RESUMED);
      servicePaused_ = 0;
      break;
    case service::SERVICE_CONTROL_PARAMCHANGE:
    case service::SERVICE_CONTROL_NETBINDADD:
    case service::SERVICE_CONTROL_NETBINDREMOVE:
    case service::SERVICE_CONTROL_NETBINDENABLE:
    case service::SERVICE_CONTROL_NETBINDDISABLE: {
      static constexpr std::uint32_t kMessages[] = {MSG_PARAMCHANGE, MSG_NETBINDADD, MSG_NETBINDREMOVE,
                                                    MSG_NETBINDENABLE, MSG_NETBINDDISABLE};
      // the state stays what it is: a paused service is still paused
      ReportCurrentStatus();
      // The index is the code minus PARAMCHANGE, so PARAMCHANGE gives 0 and the other codes must
      // follow it in the array's order.
      Log(kMessages[control - service::SERVICE_CONTROL_PARAMCHANGE]);
      break;
    }
    default:
      break;
  }
}

// True before ServiceMain sets serviceRunning_, after it clears it again, or once the stop control
// has arrived.
bool FennickService::Stopping() const { return serviceRunning_ == 0 || stopRequested_ == 1; }

bool FennickService::WaitUnlessStopping(unsigned milliseconds) {
  // For 250 ms it sleeps 100, then 100, then 50, checking for a stop after each sleep; it returns
  // true only if no stop was seen.
  for (unsigned waited = 0; waited < milliseconds; waited += kStopCheckMs) {
    system_.Sleep(std::min(kStopCheckMs, milliseconds - waited));
    if (Stopping()) return false;
  }
  return true;
}

bool FennickService::AbsenceCheck() {
  // The count starts over on each call. Any result other than 1 (a server, a failure or busy
  // restart programs) ends the check with false, and the caller checks again later.
  for (int check = 0; check < kAbsenceChecks; ++check) {
    // a stop ends the check at once: the stop sequence need not wait for it
    if (!WaitUnlessStopping(1000)) return false;
    if (system_.CheckProcesses() != kNoServer) return false;
  }
  // The stop goes through the handler, so it takes the same path as a stop from the manager.
  ServiceHandler(service::SERVICE_CONTROL_STOP);
  return true;
}

void FennickService::ServerWatchThread() {
  // a stop asked for meanwhile ends the thread before any start, however far the stop
  // sequence has come
  if (!WaitUnlessStopping(2000)) return;
  // The pause flag is cleared here, so a pause control received during the first 2 s does not hold
  // back the start.
  servicePaused_ = 0;
  serverStartPending_ = 1;
  while (!Stopping()) {
    // While paused, nothing is started, but the service still stops itself if no server runs
    // through a full absence check.
    if (servicePaused_ == 1) {
      if (system_.CheckProcesses() == kNoServer) {
        if (AbsenceCheck()) return;
      } else {
        system_.Sleep(400);
      }
      continue;
    }
    // the one start decision
    while (serverStartPending_ == 1 && serviceRunning_ == 1 && stopRequested_ == 0) {
      const int result = system_.CheckProcesses();
      if (result == kRestartProgramsBusy) {
        system_.Sleep(50);  // a restart program is at work: ask again soon, without spinning
        continue;
      }
      if (result == kNoServer) {
        if (const std::string place = system_.StartServer(); !place.empty()) {
          log_.LogEvent(MSG_SERVER_NOT_STARTED, nullptr, 0, {kServiceName, "fnkserver.exe", place});
        }
      }
      // The flag is cleared whether or not a start was tried, so the decision runs once per
      // thread; a later absence leads to a stop, not a restart.
      serverStartPending_ = 0;
    }
    // A failed census (2) counts as a running server here, so only a clear absence begins the
    // check.
    if (system_.CheckProcesses() == kNoServer) {
      if (AbsenceCheck()) return;
    } else {
      system_.Sleep(200);
    }
  }
}

}  // namespace fnk::fnksrv
