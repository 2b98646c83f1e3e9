#pragma once
// The service control dispatcher: controls arrive as signals, states leave as sd_notify
// datagrams.
//   SIGTERM stop, SIGUSR1 pause, SIGUSR2 continue, SIGHUP parameter change (the unit's
//   ExecReload sends it), SIGRTMIN with a sigqueue value: that control code.
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "fnk/service/service_status.hpp"

namespace fnk::service {

using ServiceMainFunction = std::function<void(int argc, char** argv)>;
using HandlerFunction = std::function<void(std::uint32_t control)>;

// Connects to the manager through NOTIFY_SOCKET (false at once when it is unset, as the
// Windows dispatcher fails outside the service manager). Then blocks the control signals
// in the calling thread, runs serviceMain on a thread of its own and hands every control
// to the registered handler on the calling thread, until serviceMain returns. Controls
// that arrive before the handler is registered and the service has reported its first
// state (up to 64) are kept and handed over then, in their order.
bool StartServiceCtrlDispatcher(const std::string& serviceName, const ServiceMainFunction& serviceMain);

// Registers the handler of the controls while the dispatcher runs; nullptr otherwise.
// The handle stays valid until the dispatcher returns.
ServiceStatusHandle* RegisterServiceCtrlHandler(const std::string& serviceName, HandlerFunction handler);

bool SetServiceStatus(const ServiceStatusHandle* handle, const ServiceStatus& status);

// The control that a received signal stands for; 0 for none.
std::uint32_t ControlFromSignal(const siginfo_t& info);

}  // namespace fnk::service
