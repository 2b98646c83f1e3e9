#pragma once
// tr_peer's demo: two transports in two processes exchange messages with
// attached files through all four send functions, and the account of both
// sides and their logs is printed.
#include <string>

namespace tr_peer {

// 0 when both sides ran through, else 1.
int RunDemo(const std::string& libraryPath);

}  // namespace tr_peer
