#pragma once
// Dispatch of one complete received frame.
#include <memory>
#include <string>
#include <string_view>

#include "message/peer_address.hpp"

namespace transport {

class Connection;
class Message;
class Node;

// `decoded` is the frame's payload as its decoder gave it (nullptr when it was
// dropped): for an ordinary message (files in TempDir), queued for the host.
// Any other tag is technical (decoded without writing files): a CheckPort
// request is answered on the same connection, a CheckPort response goes to
// the query that waits for it; anything else is dropped.
void ProcessIncoming(std::string_view tag, std::shared_ptr<Message> decoded,
                     const std::shared_ptr<Connection>& connection, const PeerAddress& peer,
                     const std::shared_ptr<Node>& node);

}  // namespace transport
