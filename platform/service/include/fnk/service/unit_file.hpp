#pragma once
// systemd unit files: the text that installation writes, and a reader.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnk::service {

struct UnitConfig {
  std::string description;             // the service's display name
  std::string program;                 // absolute path of the service program
  std::vector<std::string> arguments;  // words after the program
  bool refuseManualStart = false;      // start type "disabled"
};

// "Fennick Service" -> "fennick-service.service": ASCII letters in lower case, digits
// kept, anything else a "-".
std::string UnitName(std::string_view serviceName);

// The ExecStart= form of the program path: in double quotes, "%" doubled, "$" as written.
// nullopt for a path that systemd refuses: not absolute, not UTF-8, or holding a control
// character, a double quote, an apostrophe or a backslash.
std::optional<std::string> QuoteExecPath(std::string_view path);

// A Type=notify unit that keeps what the service starts alive after a stop
// (KillMode=process), reloads by SIGHUP and is wanted by multi-user.target.
// nullopt when the path or a text cannot be written into a unit.
std::optional<std::string> UnitText(const UnitConfig& config);

struct UnitEntry {
  std::string section;
  std::string key;
  std::string value;
};

// Sections, comments ("#", ";"), "Key=Value" with blanks trimmed, lines continued by a
// closing backslash. Lines of no known form are skipped, as systemd skips them.
std::vector<UnitEntry> ParseUnitFile(std::string_view text);
// The last value of a key in a section.
std::optional<std::string> UnitValue(const std::vector<UnitEntry>& entries, std::string_view section,
                                     std::string_view key);
// systemd's boolean texts: 1, yes, true, on (case ignored).
bool UnitBoolean(std::string_view value);

}  // namespace fnk::service
