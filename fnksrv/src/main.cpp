// fnksrv: installs itself as the service "Fennick Service" ("/install", "/install:autostart"),
// removes itself ("/uninstall"), or runs as that service under systemd.
#include <cstdint>
#include <exception>

#include "command_line.hpp"
#include "event_logger.hpp"
#include "fennick_service.hpp"
#include "fnk/service/service_dispatcher.hpp"
#include "installer.hpp"
#include "message_table.hpp"
#include "real_service_system.hpp"

namespace {

// 0 whether or not the dispatcher ran and the service could start.
int RunService(const std::string& word) {
  fnk::fnksrv::RealServiceSystem system;
  fnk::fnksrv::EventLogger log;
  fnk::fnksrv::FennickService service(system, log);
  fnk::service::StartServiceCtrlDispatcher(word, [&](int, char**) {
    try {
      service.ServiceMain();
    } catch (const std::exception&) {
    }
  });
  log.Deregister();
  return 0;
}

int Main(int argc, char** argv) {
  const fnk::fnksrv::Command command = fnk::fnksrv::ParseCommandLine(argc, argv);
  switch (command.action) {
    case fnk::fnksrv::CommandAction::None:
      return -1;
    case fnk::fnksrv::CommandAction::Install:
      try {
        return fnk::fnksrv::Installer().InstallService(command.option, fnk::fnksrv::ProgramPath());
      } catch (const std::exception&) {
        return 0;
      }
    case fnk::fnksrv::CommandAction::Uninstall:
      try {
        return fnk::fnksrv::Installer().UninstallService();
      } catch (const std::exception&) {
        return 0;
      }
    case fnk::fnksrv::CommandAction::Dispatch:
      return RunService(command.word);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception&) {
    return 0;  // failed, as the command's own failures
  }
}
