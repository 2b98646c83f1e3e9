#pragma once
// INI ("private profile") files as the Windows profile functions read and
// write them: sections and keys with letter case ignored, blanks around names
// and values dropped on reading, one pair of enclosing quotes removed from a
// value, the first of two equal keys wins, CR LF line ends. A file is loaded
// once, changed in memory and written back with one Flush.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fnk/platform/codepage.hpp"

namespace fnk::platform {

class ProfileFile {
 public:
  // Section and key names are compared with case ignored in this code page.
  explicit ProfileFile(CodePage page = CodePage::Utf8) : page_(page) {}

  // Reads the file. A missing file loads empty. False (errno in *error) when
  // it cannot be read, is not a regular file or has more than max_bytes.
  bool Load(const std::string& path, int* error = nullptr, std::size_t max_bytes = 64u << 20);
  // Parses a file's text (as Load, without the file).
  void Parse(std::string_view text);

  // The value of a key, or `fallback` when the section or key is missing.
  std::string Get(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
  bool Find(std::string_view section, std::string_view key, std::string& value) const;

  // Replaces the first key of that name, or appends it to the section (the
  // section is appended when missing). CR, LF and NUL in a name or value,
  // which no profile line can hold, become blanks.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every key (and comment) of a section; the section stays, empty,
  // and is made when missing.
  void ClearSection(std::string_view section);

  // The whole text as it would be written.
  std::string Text() const;
  // Writes the file in one go: created with `mode` when missing, truncated
  // otherwise, a link is not followed. False (errno in *error) on failure.
  bool Flush(const std::string& path, int* error = nullptr, unsigned mode = 0600) const;

 private:
  struct Line {
    std::string key;    // empty for a comment or any other line without "="
    std::string value;  // the raw text after "=" (or the whole raw line)
  };
  struct Section {
    std::string name;  // the raw name between the brackets
    bool headed = true;
    std::vector<Line> lines;
    std::unordered_map<std::string, std::size_t> first;  // folded key -> line
  };

  std::string Fold(std::string_view name) const;
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  Section& AddSection(std::string_view name, bool headed);
  void AddLine(Section& section, std::string key, std::string value);

  CodePage page_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::size_t> section_index_;  // folded name -> first section
};

// One-shot helpers in the manner of GetPrivateProfileString and
// WritePrivateProfileString (load, one change, flush).
std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view fallback, CodePage page = CodePage::Utf8);
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value, CodePage page = CodePage::Utf8);

}  // namespace fnk::platform
