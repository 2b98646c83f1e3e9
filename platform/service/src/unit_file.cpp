/*
 * Writes and reads systemd unit files. UnitText builds a notify-type service unit: the program
 * path and each argument go through the escaping helpers, and it returns nullopt as soon as one is
 * refused. ParseUnitFile turns unit text into section, key and value entries, which UnitValue
 * looks up and UnitBoolean interprets.
 */
#include "fnk/service/unit_file.hpp"

#include "fnk/platform/ascii.hpp"
#include "fnk/platform/codepage.hpp"

namespace fnk::service {
namespace {

// The cast keeps UTF-8 bytes of 0x80 and above from counting as control characters where char is
// signed.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// What systemd takes in ExecStart: "%" doubled everywhere, and "$" doubled in arguments
// (where it would name a variable; the program path is taken as written). nullopt for
// what systemd refuses or would change: invalid UTF-8, a control character, a quote or
// an apostrophe, a backslash, and in an argument a blank.
std::optional<std::string> EscapeCommandText(std::string_view text, bool argument) {
  if (!platform::IsValidUtf8(text)) return std::nullopt;
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '\'' || IsControl(c) || (c == ' ' && argument)) return std::nullopt;
    // So "50%" becomes "50%%", and the argument "$HOME" becomes "$$HOME".
    if (c == '%' || (c == '$' && argument)) out += c;
    out += c;
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Bytes other than ASCII letters and digits become '-', so "Fennick Service" gives
// "fennick-service.service"; distinct names can give the same unit name.
std::string UnitName(std::string_view serviceName) {
  std::string name;
  for (char c : serviceName) {
    const char lower = platform::AsciiLower(c);
    name += (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ? lower : '-';
  }
  return name + ".service";
}

// Only absolute paths are taken; blanks are allowed in the path because the result is wrapped in
// double quotes.
std::optional<std::string> QuoteExecPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::optional<std::string> escaped = EscapeCommandText(path, false);
  if (!escaped) return std::nullopt;
  return "\"" + *escaped + "\"";
}

std::optional<std::string> UnitText(const UnitConfig& config) {
  std::optional<std::string> command = QuoteExecPath(config.program);
  if (!command) return std::nullopt;
  for (const std::string& argument : config.arguments) {
    std::optional<std::string> escaped = EscapeCommandText(argument, true);
    // An argument that is empty, or that escaping refuses, fails the whole unit.
    if (!escaped || escaped->empty()) return std::nullopt;
    *command += " " + *escaped;
  }
  std::string description;
  for (char c : config.description) {
    if (IsControl(c)) return std::nullopt;
    if (c == '%') description += '%';
    description += c;
  }
  std::string text = "[Unit]\nDescription=" + description + "\n";
  if (config.refuseManualStart) text += "RefuseManualStart=yes\n";
  // $MAINPID stays single so that systemd substitutes it, unlike the doubled "$" in arguments.
  text +=
      "\n[Service]\n"
      "Type=notify\n"
      "NotifyAccess=main\n"
      "ExecStart=" + *command + "\n"
      "ExecReload=/bin/kill -HUP $MAINPID\n"
      "KillMode=process\n"
      "Restart=no\n"
      "\n[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

// Blank lines and comment lines (# or ;) are skipped, and a trailing backslash joins the next line
// with a space. "[name]" opens a section, and key=value inside a section becomes an entry.
std::vector<UnitEntry> ParseUnitFile(std::string_view text) {
  std::vector<UnitEntry> entries;
  std::string section;
  std::string line;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view trimmed = Trim(piece);
    // Comment and blank lines are skipped only between logical lines, not inside a continuation.
    if (line.empty() && (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';')) continue;
    // A backslash on the last line stays as text. Joining "a=b \" with "c" gives the value "b  c"
    // with two spaces, since the blank before the backslash is kept.
    if (!trimmed.empty() && trimmed.back() == '\\' && !text.empty()) {
      trimmed.remove_suffix(1);
      line.append(trimmed);
      line += ' ';
      continue;
    }
    line.append(trimmed);
    const std::string_view full = Trim(line);
    if (full.size() >= 2 && full.front() == '[' && full.back() == ']') {
      section = std::string(full.substr(1, full.size() - 2));
    } else if (const std::size_t eq = full.find('='); eq != std::string_view::npos && !section.empty()) {
      const std::string_view key = Trim(full.substr(0, eq));
      if (!key.empty()) entries.push_back({section, std::string(key), std::string(Trim(full.substr(eq + 1)))});
    }
    line.clear();
  }
  return entries;
}

// The last match wins, so a later duplicate overrides an earlier one; nullopt if none matches.
std::optional<std::string> UnitValue(const std::vector<UnitEntry>& entries, std::string_view section,
                                     std::string_view key) {
  std::optional<std::string> value;
  for (const UnitEntry& entry : entries) {
    if (entry.section == section && entry.key == key) value = entry.value;
  }
  return value;
}

bool UnitBoolean(std::string_view value) {
  const std::string lower = platform::AsciiLower(value);
  return lower == "1" || lower == "yes" || lower == "true" || lower == "on";
}

}  // namespace fnk::service
