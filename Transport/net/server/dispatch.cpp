/*
 * Sorts one received frame by its tag. Ordinary messages get the peer's address and go to the
 * node's incoming queue. Technical frames are read for their tag pair and are either answered on
 * the arriving connection or handed to the CheckPort response queue.
 */
#include "server/dispatch.hpp"

#include <utility>

#include "server/check_port.hpp"
#include "server/check_port_response_queue.hpp"
#include "connection/connection.hpp"
#include "server/incoming_queue.hpp"
#include "message/message.hpp"
#include "server/node.hpp"

namespace transport {

void ProcessIncoming(std::string_view tag, std::shared_ptr<Message> decoded,
                     const std::shared_ptr<Connection>& connection, const PeerAddress& peer,
                     const std::shared_ptr<Node>& node) {
  if (tag == MessageTag) {
    std::shared_ptr<Message> message = std::move(decoded);
    if (!message) return;
    message->SetAddress(peer);
    node->Incoming().Push(std::move(message));
    return;
  }
  const std::shared_ptr<Message> tech = std::move(decoded);
  if (!tech) return;
  const std::string& body = tech->Body();
  TechTagPair tags = ParseTechTags(body);
  // The reply carries InvalidMessageId and echoes the request's uuid; pending counts the send on
  // the node until the connection takes it over, or until it is given up when pending is
  // destroyed.
  if (tags == CheckPortRequest) {
    std::shared_ptr<Message> response =
        Message::CreateTech(peer, CheckPortResponseText(ReadUuid(body)));
    PendingSend pending(node);
    connection->Send(InvalidMessageId, TechTag, response, pending);
  } else if (tags == CheckPortResponse) {
    // Push's refusal is ignored, so a response that no query waits for is dropped here.
    node->Responses().Push(ReadUuid(body), Message::CreateTech(peer, body));
  }
}

}  // namespace transport
