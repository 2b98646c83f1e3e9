#pragma once
// A TCP connection to a directory server, made within a deadline.
#include <string>

#include "fnk/directory/call_deadline.hpp"

namespace fnk::directory {

// A connected, blocking socket to host:port (each address in turn), or -1
// with *error set when none answers by the deadline. Under a CallCancel
// scope the socket is watched by that cancel; its owner forgets it there
// before closing it.
int ConnectTcp(const std::string& host, int port, Clock::time_point deadline, std::string& error);

}  // namespace fnk::directory
