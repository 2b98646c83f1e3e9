#pragma once
// A TCP port of 127.0.0.1 that was free a moment ago (0 when none was found).

namespace tr_peer {

int FreePort();

}  // namespace tr_peer
