/*
 * Turns a service status into the sd_notify text that systemd reads: running adds READY=1,
 * stop-pending adds STOPPING=1, and every pending state with a nonzero wait hint gets
 * EXTEND_TIMEOUT_USEC before its STATUS line.
 */
#include "fnk/service/service_status.hpp"

#include "fnk/platform/number_format.hpp"

namespace fnk::service {

std::string NotifyText(const ServiceStatus& status) {
  // The millisecond hint is widened to 64 bits before it is multiplied by 1000, so 30000 gives
  // 30000000 microseconds.
  const std::string extend =
      status.waitHint == 0
          ? std::string()
          : "EXTEND_TIMEOUT_USEC=" + platform::FormatUnsigned(std::uint64_t{status.waitHint} * 1000) + "\n";
  switch (status.currentState) {
    case SERVICE_RUNNING:
      return "READY=1\nSTATUS=Running";
    case SERVICE_PAUSED:
      return "STATUS=Paused";
    case SERVICE_STOP_PENDING:
      return "STOPPING=1\n" + extend + "STATUS=Stopping";
    case SERVICE_STOPPED:
      return "STATUS=Stopped";
    case SERVICE_START_PENDING:
      return extend + "STATUS=Starting";
    case SERVICE_PAUSE_PENDING:
      return extend + "STATUS=Pausing";
    case SERVICE_CONTINUE_PENDING:
      return extend + "STATUS=Continuing";
    default:
      return "STATUS=Unknown";
  }
}

}  // namespace fnk::service
