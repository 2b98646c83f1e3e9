#pragma once
// Dispatch of one complete received frame.
#include <memory>
#include <string>
#include <string_view>

#include "peer_address.hpp"

namespace transport {

class Connection;
class Node;

// An ordinary message is decoded (its files go to TempDir) and queued for the
// host. Any other tag is technical: decoded without writing files; a
// CheckPort request is answered on the same connection, a CheckPort response
// goes to the query that waits for it; anything else is dropped.
// Decoding exceptions leave this function.
void ProcessIncoming(std::string_view tag, std::string_view payload,
                     const std::shared_ptr<Connection>& connection, const PeerAddress& peer,
                     const std::shared_ptr<Node>& node);

}  // namespace transport
