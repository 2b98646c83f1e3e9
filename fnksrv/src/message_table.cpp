/*
 * Maps message ids to their format texts with a compiled-in table and supplies the service's
 * description. In each text, %1, %2 and %3 are filled by the insertion strings in their order.
 */
#include "message_table.hpp"

namespace fnk::fnksrv {
namespace {

struct MessageEntry {
  std::uint32_t id;
  const char* text;
};

constexpr MessageEntry kMessages[] = {
    {MSG_SERVICE_STARTED, "%1 started.\r\n"},
    {MSG_SERVICE_STOPPED, "%1 stopped.\r\n"},
    {MSG_SERVICE_PAUSED, "%1 paused.\r\n"},
    {MSG_SERVICE_RESUMED, "%1 resumed.\r\n"},
    {MSG_PARAMCHANGE, "%1 has received SERVICE_CONTROL_PARAMCHANGE control code.\r\n"},
    {MSG_NETBINDADD, "%1 has received SERVICE_CONTROL_NETBINDADD control code.\r\n"},
    {MSG_NETBINDREMOVE, "%1 has received SERVICE_CONTROL_NETBINDREMOVE control code.\r\n"},
    {MSG_NETBINDDISABLE, "%1 has received SERVICE_CONTROL_NETBINDDISABLE control code.\r\n"},
    {MSG_NETBINDENABLE, "%1 has received SERVICE_CONTROL_NETBINDENABLE control code.\r\n"},
    {MSG_EVENT_REFUSED, "%1 refused the event %2: %3.\r\n"},
    {MSG_SERVER_NOT_STARTED, "%1 did not start %2: %3 can be changed by a user other than root.\r\n"},
    {MSG_NOT_INSTALLED, "%1 was not installed: %2 can be changed by a user other than root.\r\n"},
};

}  // namespace

const char* MessageText(std::uint32_t id) {
  // Searches the table in order; an id not in the table gives nullptr, which LogEvent formats as
  // an empty text.
  for (const MessageEntry& entry : kMessages) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

const char* LoadDescriptionString() { return "Service for Fennick Server control"; }

}  // namespace fnk::fnksrv
