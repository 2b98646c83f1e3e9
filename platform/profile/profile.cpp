/*
 * Holds an INI file as sections of lines that keep their raw text, so Text writes unchanged lines
 * back exactly. Parse fills sections_ plus two indexes keyed by folded names: section_index_
 * points to a name's first section and each Section::first to a key's first line, so later
 * duplicates are kept but never found. Get and Find look up through these and unquote; Set and
 * ClearSection edit in place, rebuilding raw only for changed lines. Load and Flush reach the disk
 * through file_replace.
 */
#include "fnk/platform/profile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fnk/platform/case_fold.hpp"
#include "fnk/platform/file_replace.hpp"

namespace fnk::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Trims, then strips one matching pair: 'x' gives x, while "open keeps its lone quote.
std::string Unquoted(std::string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string Clean(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// The value as a line holds it: quoted when the reader would trim or unquote it.
std::string Stored(std::string_view value) {
  // Quoting lets Unquoted give the value back: " SRV" is stored as " SRV" in double quotes, and
  // 'WG' as 'WG' in double quotes, of which only the outer pair is stripped; a lone quote or an
  // inner blank needs nothing.
  std::string clean = Clean(value);
  const bool edge_blank = !clean.empty() && (IsBlank(clean.front()) || IsBlank(clean.back()));
  const bool enclosed =
      clean.size() >= 2 && (clean.front() == '"' || clean.front() == '\'') && clean.back() == clean.front();
  if (edge_blank || enclosed) return "\"" + clean + "\"";
  return clean;
}

}  // namespace

std::string ProfileFile::Fold(std::string_view name) const { return FoldCase(Trim(name), page_); }

ProfileFile::Section* ProfileFile::FindSection(std::string_view name) {
  auto it = section_index_.find(Fold(name));
  // The index holds positions, not pointers, because sections_ reallocates as sections are added;
  // a pointer returned here is valid only until the next AddSection.
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
  auto it = section_index_.find(Fold(name));
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

ProfileFile::Section& ProfileFile::AddSection(std::string_view name, std::string header, bool headed) {
  sections_.push_back(Section{std::string(name), std::move(header), headed, {}, {}});
  // Only headed sections are indexed, and emplace keeps an existing entry, so the first section of
  // a name wins and lines before any header cannot be looked up.
  if (headed) section_index_.emplace(Fold(name), sections_.size() - 1);
  return sections_.back();
}

void ProfileFile::AddLine(Section& section, std::string key, std::string value, std::string raw) {
  if (!key.empty()) section.first.emplace(Fold(key), section.lines.size());
  section.lines.push_back(Line{std::move(key), std::move(value), std::move(raw)});
}

void ProfileFile::Parse(std::string_view text) {
  sections_.clear();
  section_index_.clear();
  Section* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // One CR before the LF is dropped, so LF and CR LF files read alike; a last line needs no line
    // end.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = Trim(raw);
    if (!line.empty() && line.front() == '[') {
      std::string_view name = line.substr(1);
      // The name runs to the first ']' or, with none, to the line's end, and is trimmed.
      name = name.substr(0, name.find(']'));
      current = &AddSection(Trim(name), std::string(raw), true);
      continue;
    }
    // Lines before the first header go to an unheaded section that Text writes first with no
    // header line.
    if (current == nullptr) current = &AddSection({}, {}, false);
    const std::size_t eq = line.find('=');
    // Blank lines, ';' comments, lines without '=' and lines with an empty key are kept only as
    // raw text.
    if (line.empty() || line.front() == ';' || eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) {
      AddLine(*current, {}, {}, std::string(raw));
      continue;
    }
    // The key is trimmed but the value keeps all after the first '=': "eq=a=b" stores a=b, and
    // Find trims it later.
    AddLine(*current, std::string(Trim(line.substr(0, eq))), std::string(line.substr(eq + 1)), std::string(raw));
  }
}

bool ProfileFile::Load(const std::string& path, int* error, std::size_t max_bytes) {
  sections_.clear();
  section_index_.clear();
  std::string name;
  const int folder = OpenParentFolder(path, name);
  if (folder < 0) {
    // A missing folder loads empty like a missing file; the clear above leaves the object empty
    // after any failure.
    if (errno == ENOENT) return true;
    if (error) *error = errno;
    return false;
  }
  const bool ok = LoadAt(folder, name, error, max_bytes);
  ::close(folder);
  return ok;
}

bool ProfileFile::LoadAt(int folder, const std::string& name, int* error, std::size_t max_bytes) {
  sections_.clear();
  section_index_.clear();
  std::string text;
  if (!ReadFileAt(folder, name, text, max_bytes, error)) return false;
  Parse(text);
  return true;
}

bool ProfileFile::Find(std::string_view section, std::string_view key, std::string& value) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return false;
  auto it = s->first.find(Fold(key));
  if (it == s->first.end()) return false;
  value = Unquoted(s->lines[it->second].value);
  return true;
}

std::string ProfileFile::Get(std::string_view section, std::string_view key, std::string_view fallback) const {
  std::string value;
  return Find(section, key, value) ? value : std::string(fallback);
}

void ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = FindSection(section);
  if (s == nullptr) {
    const std::string name(Trim(Clean(section)));
    s = &AddSection(name, "[" + name + "]", true);
  }
  auto it = s->first.find(Fold(key));
  if (it != s->first.end()) {
    Line& line = s->lines[it->second];
    line.value = Stored(value);
    // Only value and raw change: the key keeps its first spelling, and blanks that stood around
    // '=' are dropped.
    line.raw = line.key + "=" + line.value;
    return;
  }
  std::string name(Trim(Clean(key)));
  std::string stored = Stored(value);
  std::string raw = name + "=" + stored;
  AddLine(*s, std::move(name), std::move(stored), std::move(raw));
}

void ProfileFile::ClearSection(std::string_view section) {
  if (Section* s = FindSection(section)) {
    // The header stays, so the section keeps its place in the file.
    s->lines.clear();
    s->first.clear();
  } else {
    const std::string name(Trim(Clean(section)));
    AddSection(name, "[" + name + "]", true);
  }
}

std::string ProfileFile::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    // Every line ends in CR LF on output, whatever it ended with when read.
    if (s.headed) out += s.header + "\r\n";
    for (const Line& line : s.lines) {
      out += line.raw;
      out += "\r\n";
    }
  }
  return out;
}

bool ProfileFile::Flush(const std::string& path, int* error, unsigned mode) const {
  std::string name;
  const int folder = OpenParentFolder(path, name);
  if (folder < 0) {
    if (error) *error = errno;
    return false;
  }
  const bool ok = FlushAt(folder, name, error, mode);
  ::close(folder);
  return ok;
}

bool ProfileFile::FlushAt(int folder, const std::string& name, int* error, unsigned mode) const {
  return ReplaceFileAt(folder, name, Text(), mode, error);
}

std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view fallback, CodePage page) {
  ProfileFile file(page);
  if (!file.Load(path)) return std::string(fallback);
  return file.Get(section, key, fallback);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value, CodePage page) {
  ProfileFile file(page);
  // A file that cannot be read is not written, so it is never replaced by a file holding one key.
  if (!file.Load(path)) return false;
  file.Set(section, key, value);
  return file.Flush(path);
}

}  // namespace fnk::platform
