#include "fieldsets/field_list_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/status_codes.hpp"
#include "fieldsets/macro_form.hpp"

namespace fnk::tools {
namespace {

// A file larger than any list of 101 fields of 778 characters plus their
// comments is read only as far as this.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// Bytes of the first `count` characters of a line in the code page.
std::size_t CharacterBytes(std::string_view line, std::size_t count, platform::CodePage page) {
  if (page != platform::CodePage::Utf8) return std::min(line.size(), count);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (characters == count) return i;
    ++characters;
  }
  return line.size();
}

// Feeds the file's whole lines to the parser as they are read, up to the
// end of the list or of the file (at most kMaxFileBytes). False when it is
// not a regular file or cannot be read.
bool ParseFile(const std::string& path, FieldListParser& parser) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string pending;
  std::size_t total = 0;
  char buffer[65536];
  while (ok && !parser.Done()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
    const bool last = n == 0 || total >= kMaxFileBytes;
    // Whole lines; a piece without a line end longer than a line is kept
    // is a cut line, which ends the list.
    std::size_t end = last ? pending.size() : pending.rfind('\n');
    end = end == std::string::npos ? (pending.size() > 4 * kFieldLineCharacters ? pending.size() : 0) : end + 1;
    end = std::min(end, pending.size());
    parser.Feed(std::string_view(pending).substr(0, end));
    pending.erase(0, end);
    if (last) break;
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool FieldListReader::ReadFieldListLine(std::string& line) {
  line.clear();
  if (ended_ || pos_ >= text_.size()) return false;
  std::size_t end = text_.find('\n', pos_);
  std::string_view raw = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
  pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  if (!raw.empty() && raw.back() == '\r' && end != std::string_view::npos) raw.remove_suffix(1);
  std::size_t keep = CharacterBytes(raw, kFieldLineCharacters, page_);
  if (keep < raw.size()) {
    raw = raw.substr(0, keep);
    ended_ = true;
  }
  if (raw.empty()) {
    ended_ = true;
    return false;
  }
  line.assign(raw);
  return true;
}

FieldListParser::FieldListParser(FieldSet& set, platform::CodePage page)
    : set_(set), page_(page), limit_(set.ExpectedCount()) {
  set_.ClearFields();
}

void FieldListParser::Feed(std::string_view text) {
  if (Done() || text.empty()) return;
  FieldListReader reader(text, page_);
  for (std::string line; !Done() && reader.ReadFieldListLine(line);) {
    MacroForm form;
    if (!ParseFormatMacros(line, form) || form.names.empty()) continue;
    ++fields_;
    const FieldTableRow* row = set_.TableRow(fields_);
    const std::string attribute = row ? row->attribute : "";
    std::vector<std::string> names = form.names;
    if (attribute == "Domain") names = {"cn"};
    set_.AddField(row ? row->column_name : "", attribute, form.format, names);
  }
  ended_ = ended_ || reader.Ended();
}

int ParseFieldsList(FieldSet& set, std::string_view text, platform::CodePage page) {
  FieldListParser parser(set, page);
  parser.Feed(text);
  return parser.Fields();
}

std::string LoadFieldListFile(FieldSet& set, const std::string& path, platform::CodePage page) {
  set.ClearFields();
  FieldListParser parser(set, page);
  if (path.empty() || !ParseFile(path, parser)) return status::kFieldListUnreadable;
  const int fields = parser.Fields();
  if (fields == 0) return status::kFieldListUnreadable;
  if (fields != set.ExpectedCount()) {
    set.ClearArray();
    return status::kFieldCountWrong;
  }
  set.BuildArray();
  return status::kSuccess;
}

}  // namespace fnk::tools
