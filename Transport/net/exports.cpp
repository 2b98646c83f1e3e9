// The exported C functions: thin guards over the process's TransportHost.
#include "transport.h"

#include "server/check_port_response_queue.hpp"
#include "server/host_settings.hpp"
#include "server/incoming_queue.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "server/transport_host.hpp"

namespace {

using transport::TransportHost;

// Built on first use and never destroyed: received messages outlive a
// destroyed transport, and I/O threads may still run while the process exits.
struct Process {
  // Declared before host, so both queues are constructed first and the host's references point at
  // live objects.
  transport::IncomingQueue incoming;
  transport::CheckPortResponseQueue responses;
  TransportHost host{incoming, responses};
};

// A function-local static is initialized once, even with concurrent first calls, and the Process
// is never deleted.
TransportHost& Host() {
  static Process* process = new Process;
  return process->host;
}

void Create(int port, int level) noexcept {
  // Every exception is swallowed so that none crosses the C boundary.
  try {
    Host().Create(port, level);
  } catch (...) {
  }
}

int Send(const char* port, const char* host, const char* text, bool deleteFiles,
         bool wait) noexcept {
  try {
    // Any exception turns into InvalidMessageId.
    return Host().DoSendMessage(port, host, text, deleteFiles, transport::MessageTag, wait);
  } catch (...) {
    return transport::InvalidMessageId;
  }
}

}  // namespace

extern "C" {

// All three creation entries ignore their first argument and do the same thing.
void TRCreateClientTransport(int, int port, int level) { Create(port, level); }
void TRCreateServerTransport(int, int port, int level) { Create(port, level); }
void TRCreateTransportCustom(int, int port, int level) { Create(port, level); }

int TRDestroyTransport(void) {
  try {
    // Reports 0 when Destroy throws.
    return Host().Destroy();
  } catch (...) {
    return 0;
  }
}

// The four send entries differ only in deleteFiles and wait.
int TRSendMessage(const char* port, const char* host, const char* text) {
  return Send(port, host, text, false, true);
}
int TRSendMessageNoWait(const char* port, const char* host, const char* text) {
  return Send(port, host, text, false, false);
}
int TRSendMessageDel(const char* port, const char* host, const char* text) {
  return Send(port, host, text, true, true);
}
int TRSendMessageDelNoWait(const char* port, const char* host, const char* text) {
  return Send(port, host, text, true, false);
}

const char* TRGetMessage(void) {
  try {
    return Host().GetMessage();
  } catch (...) {
    // Returns " " rather than null on an exception.
    return " ";
  }
}

int TRCheckPortQuery(const char* port, const char* host, int timeout) {
  try {
    return Host().CheckPortQuery(port, host, timeout);
  } catch (...) {
    // Reports 1 when the query throws.
    return 1;
  }
}

void TRSetTempPath(const char* directory) {
  try {
    transport::SetTempPath(directory);
  } catch (...) {
  }
}

void TRDeleteFiles(const char* list) {
  try {
    transport::DeleteFiles(list);
  } catch (...) {
  }
}

int TRSetLogPath(const char* path) {
  try {
    return transport::SetLogPathResult(path);
  } catch (...) {
    return 1;
  }
}

int TRSetLogLevel(unsigned int level) { return transport::SetLogLevelResult(level); }

void TRFreeID(int) {}

}  // extern "C"
