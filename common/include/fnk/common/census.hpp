#pragma once
// The census of running programs that the service and the restart program
// share: which of the server, client and restart programs run.
#include <string>

namespace fnk::common {

// Results of CheckProcesses.
constexpr int kCensusFound = 0;        // mode 0: a server runs; mode 1: exactly one client runs
constexpr int kCensusNotFound = 1;     // mode 0: no server; mode 1: no client, or two or more
constexpr int kCensusFailed = 2;       // the process list could not be read (or an unknown mode)
constexpr int kCensusRestartBusy = 3;  // mode 0 only: two or more restart programs run

// Mode 0 is the server check, mode 1 the client check (the low 16 bits of
// the argument, signed); any other mode gives kCensusFailed.
int CheckProcesses(int mode);

// The service's form: the server check.
int CheckProcesses();

// The server check for a caller that waits while a server runs: 0 at once
// while the server process that the last server check found still runs under
// a server name, otherwise a full CheckProcesses(0). A restart program that
// appears meanwhile shows (as 3) only once that server has gone.
int RecheckServer();

// The census over a /proc folder as the process `self` sees it; a folder that
// cannot be read or does not list `self` is a failed census.
int CheckProcessesIn(const std::string& proc_root, int self, int mode);

}  // namespace fnk::common
