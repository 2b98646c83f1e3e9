#pragma once
// What the service's threads need from the world: time and threads (the tests drive a
// manual clock), the census, the server start, the manager and the start-type mirror.
#include <functional>
#include <memory>
#include <string>

#include "fnk/service/named_event.hpp"
#include "fnk/service/service_dispatcher.hpp"

namespace fnk::fnksrv {

// An unnamed manual-reset event, initially not signalled.
class LocalEvent {
 public:
  virtual ~LocalEvent() = default;
  virtual void Set() = 0;
  virtual void Wait() = 0;
};

class ServiceThread {
 public:
  virtual ~ServiceThread() = default;
  virtual void Join() = 0;
};

class ServiceSystem {
 public:
  virtual ~ServiceSystem() = default;

  virtual void Sleep(unsigned milliseconds) = 0;
  virtual std::unique_ptr<LocalEvent> CreateLocalEvent() = 0;
  virtual std::unique_ptr<ServiceThread> StartThread(std::function<void()> body) = 0;

  // The census, fnksrv's form (server check): 0 server runs, 1 none, 2 failed, 3 two or
  // more restart programs.
  virtual int CheckProcesses() = 0;
  // Starts fnkserver.exe with an empty parameter text in the program's folder. Returns ""
  // when it tried; otherwise the place that a user other than root could change (the
  // program, a folder above it), and nothing was started.
  virtual std::string StartServer() = 0;
  virtual service::ServiceStatusHandle* RegisterHandler(service::HandlerFunction handler) = 0;
  // SaveStartTypeToIni for the service.
  virtual void SaveStartType() = 0;
  // The named events: created or opened, or only opened when they exist. nullptr with
  // *error an errno value.
  virtual std::unique_ptr<service::NamedEvent> CreateNamedEvent(const std::string& name, int* error) = 0;
  virtual std::unique_ptr<service::NamedEvent> OpenNamedEvent(const std::string& name, int* error) = 0;
};

}  // namespace fnk::fnksrv
