#pragma once
// INI ("private profile") files as the Windows profile functions read and
// write them: sections and keys with letter case ignored, blanks around names
// and values dropped on reading, one pair of enclosing quotes removed from a
// value, the first of two equal keys wins, CR LF line ends. A file is loaded
// once, changed in memory and written back with one Flush; lines that were
// not changed (comments, blank lines) are written back as they were.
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
  // The same for a name inside an open folder (a link is not followed).
  bool LoadAt(int folder, const std::string& name, int* error = nullptr, std::size_t max_bytes = 64u << 20);
  // Parses a file's text (as Load, without the file).
  void Parse(std::string_view text);

  // The value of a key, or `fallback` when the section or key is missing.
  std::string Get(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
  bool Find(std::string_view section, std::string_view key, std::string& value) const;

  // Replaces the first key of that name, or appends it to the section (the
  // section is appended when missing). CR, LF and NUL in a name or value,
  // which no profile line can hold, become blanks. A value with blanks at
  // either end, or one that a pair of quotes encloses, is written inside
  // double quotes: Get gives back what was set.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every key (and comment) of a section; the section stays, empty,
  // and is made when missing.
  void ClearSection(std::string_view section);

  // The whole text as it would be written.
  std::string Text() const;
  // Writes the file in one go: a new file in the same folder (permissions of
  // the old one, else `mode`) renamed over the old one; a link is not
  // followed. False (errno in *error) on failure, the old file then unchanged.
  bool Flush(const std::string& path, int* error = nullptr, unsigned mode = 0600) const;
  // The same for a name inside an open folder.
  bool FlushAt(int folder, const std::string& name, int* error = nullptr, unsigned mode = 0600) const;

 private:
  struct Line {
    std::string key;    // empty for a comment, a blank line or any other line without "="
    std::string value;  // the raw text after "="
    std::string raw;    // the line as written, without its line end
  };
  struct Section {
    std::string name;    // the name between the brackets, blanks dropped
    std::string header;  // the header line as written
    bool headed = true;
    std::vector<Line> lines;
    std::unordered_map<std::string, std::size_t> first;  // folded key -> line
  };

  std::string Fold(std::string_view name) const;
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  Section& AddSection(std::string_view name, std::string header, bool headed);
  void AddLine(Section& section, std::string key, std::string value, std::string raw);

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
