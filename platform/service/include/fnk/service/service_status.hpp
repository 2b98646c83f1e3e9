#pragma once
// Service states, controls and the status record, numbered as the Windows service
// control manager numbers them; a status handle sends them to systemd.
#include <cstdint>
#include <string>

#include "fnk/service/notify_socket.hpp"

namespace fnk::service {

inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;

inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr std::uint32_t SERVICE_PAUSED = 7;

inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr std::uint32_t SERVICE_CONTROL_PARAMCHANGE = 6;
inline constexpr std::uint32_t SERVICE_CONTROL_NETBINDADD = 7;
inline constexpr std::uint32_t SERVICE_CONTROL_NETBINDREMOVE = 8;
inline constexpr std::uint32_t SERVICE_CONTROL_NETBINDENABLE = 9;
inline constexpr std::uint32_t SERVICE_CONTROL_NETBINDDISABLE = 10;

inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x1;
inline constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr std::uint32_t SERVICE_ACCEPT_PARAMCHANGE = 0x8;
inline constexpr std::uint32_t SERVICE_ACCEPT_NETBINDCHANGE = 0x10;

struct ServiceStatus {
  std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
  std::uint32_t currentState = SERVICE_STOPPED;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
};

// The datagram that tells systemd a state: READY=1 for running, STATUS=Paused,
// STOPPING=1 with the wait hint as EXTEND_TIMEOUT_USEC, STATUS=Stopped.
std::string NotifyText(const ServiceStatus& status);

// What RegisterServiceCtrlHandler gives: sends each reported status to the manager.
class ServiceStatusHandle {
 public:
  explicit ServiceStatusHandle(NotifySocket socket) : socket_(std::move(socket)) {}
  bool Report(const ServiceStatus& status) const { return socket_.Send(NotifyText(status)); }

 private:
  NotifySocket socket_;
};

}  // namespace fnk::service
