#pragma once
// The service's real world: wall-clock sleeps, threads, the census of running programs,
// the shell's "Open" of the server, the dispatcher and the INI mirror of the start type.
#include "service_system.hpp"

namespace fnk::fnksrv {

class RealServiceSystem : public ServiceSystem {
 public:
  void Sleep(unsigned milliseconds) override;
  std::unique_ptr<LocalEvent> CreateLocalEvent() override;
  std::unique_ptr<ServiceThread> StartThread(std::function<void()> body) override;
  int CheckProcesses() override;
  std::string StartServer() override;
  service::ServiceStatusHandle* RegisterHandler(service::HandlerFunction handler) override;
  void SaveStartType() override;
  std::unique_ptr<service::NamedEvent> CreateNamedEvent(const std::string& name, int* error) override;
  std::unique_ptr<service::NamedEvent> OpenNamedEvent(const std::string& name, int* error) override;
};

// The server's path in a module folder: the folder and "fnkserver.exe"; "" when the
// folder is unknown (then nothing is started, and no PATH search happens).
std::string ServerProgramPath(const std::string& moduleDirectory);

}  // namespace fnk::fnksrv
