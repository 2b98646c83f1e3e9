#include "fnk/platform/profile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fnk/platform/case_fold.hpp"

namespace fnk::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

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

int WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string ProfileFile::Fold(std::string_view name) const { return FoldCase(Trim(name), page_); }

ProfileFile::Section* ProfileFile::FindSection(std::string_view name) {
  auto it = section_index_.find(Fold(name));
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
  auto it = section_index_.find(Fold(name));
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

ProfileFile::Section& ProfileFile::AddSection(std::string_view name, bool headed) {
  sections_.push_back(Section{std::string(name), headed, {}, {}});
  if (headed) section_index_.emplace(Fold(name), sections_.size() - 1);
  return sections_.back();
}

void ProfileFile::AddLine(Section& section, std::string key, std::string value) {
  if (!key.empty()) section.first.emplace(Fold(key), section.lines.size());
  section.lines.push_back(Line{std::move(key), std::move(value)});
}

void ProfileFile::Parse(std::string_view text) {
  sections_.clear();
  section_index_.clear();
  Section* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view line = Trim(raw);
    if (!line.empty() && line.front() == '[') {
      std::string_view name = line.substr(1);
      name = name.substr(0, name.find(']'));
      current = &AddSection(Trim(name), true);
      continue;
    }
    if (current == nullptr) current = &AddSection({}, false);
    const std::size_t eq = line.find('=');
    if (line.empty() || line.front() == ';' || eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) {
      if (!line.empty()) AddLine(*current, {}, std::string(line));
      continue;
    }
    AddLine(*current, std::string(Trim(line.substr(0, eq))), std::string(line.substr(eq + 1)));
  }
}

bool ProfileFile::Load(const std::string& path, int* error, std::size_t max_bytes) {
  sections_.clear();
  section_index_.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (error) *error = errno;
    return false;
  }
  struct stat st {};
  int failure = 0;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    failure = EINVAL;
  } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    failure = EFBIG;
  }
  std::string text;
  char chunk[65536];
  while (failure == 0) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) failure = EFBIG;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failure != 0) {
    if (error) *error = failure;
    return false;
  }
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
  if (s == nullptr) s = &AddSection(Trim(Clean(section)), true);
  auto it = s->first.find(Fold(key));
  if (it != s->first.end()) {
    s->lines[it->second].value = Clean(value);
    return;
  }
  AddLine(*s, Clean(Trim(key)), Clean(value));
}

void ProfileFile::ClearSection(std::string_view section) {
  if (Section* s = FindSection(section)) {
    s->lines.clear();
    s->first.clear();
  } else {
    AddSection(Trim(Clean(section)), true);
  }
}

std::string ProfileFile::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    if (s.headed) out += "[" + s.name + "]\r\n";
    for (const Line& line : s.lines) {
      if (!line.key.empty()) out += line.key + "=";
      out += line.value;
      out += "\r\n";
    }
  }
  return out;
}

bool ProfileFile::Flush(const std::string& path, int* error, unsigned mode) const {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  struct stat st {};
  int failure = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (failure == 0) failure = WriteAll(fd, Text());
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0 && error) *error = failure;
  return failure == 0;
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
  if (!file.Load(path)) return false;
  file.Set(section, key, value);
  return file.Flush(path);
}

}  // namespace fnk::platform
