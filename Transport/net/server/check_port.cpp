/*
 * Reads and builds the small XML texts of technical messages with pugixml. The readers load a body
 * and read attributes of its root message element, and the builders produce CheckPort request and
 * response texts that carry a uuid.
 */
#include "server/check_port.hpp"

#include <pugixml.hpp>

#include "fnk/platform/codepage.hpp"

namespace transport {

namespace {

constexpr std::size_t MaxEchoedUuid = 256;

// If parsing fails or there is no message element, the node is empty, and the attribute reads
// below return empty strings.
pugi::xml_node MessageNode(pugi::xml_document& doc, std::string_view body) {
  doc.load_buffer(body.data(), body.size());
  return doc.child("message");
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

TechTagPair ParseTechTags(std::string_view body) {
  pugi::xml_document doc;
  pugi::xml_node node = MessageNode(doc, body);
  return TechTagPair{node.attribute("tag1").value(), node.attribute("tag2").value()};
}

std::string ReadUuid(std::string_view body) {
  pugi::xml_document doc;
  return MessageNode(doc, body).attribute("uuid").value();
}

std::string CheckPortRequestText(std::string_view uuid) {
  return std::string(";<message tag1=\"tech\" tag2=\"CheckPort request\" uuid = \"") +
         std::string(uuid) + "\"/>";
}

std::string CheckPortResponseText(std::string_view uuid) {
  // The echoed uuid is cut by CutUtf8Bytes to at most MaxEchoedUuid bytes, then escaped for use
  // inside the attribute.
  std::string_view cut = fnk::platform::CutUtf8Bytes(uuid, MaxEchoedUuid);
  return std::string(";<message tag1=\"tech\" tag2=\"CheckPort response\" uuid = \"") +
         XmlEscape(cut) + "\" />";
}

}  // namespace transport
