#pragma once
// Field-list files: one field per line that holds a complete "$name$"
// macro, in output order; lines without one are skipped; the first empty
// line ends the list. Lines are read in text mode (CR LF reads as LF), at
// most 778 characters each; a longer line gives its first 778 and ends the
// list.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fieldsets/field_set.hpp"
#include "fnk/platform/codepage.hpp"

namespace fnk::tools {

inline constexpr std::size_t kFieldLineCharacters = 778;

// Reads the lines of a field-list text (already in memory) as the loader
// sees them: stops at the first empty line and after a cut line.
class FieldListReader {
 public:
  FieldListReader(std::string_view text, platform::CodePage page) : text_(text), page_(page) {}
  // False at the end of the list, or of the text.
  bool ReadFieldListLine(std::string& line);
  // True when the list has ended (not only the text).
  bool Ended() const { return ended_; }

 private:
  std::string_view text_;
  platform::CodePage page_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// Fills the set's fields and columns from field-list text that may come in
// pieces of whole lines; stops once the list has more fields than the set's
// expected count (it is refused then, whatever follows).
class FieldListParser {
 public:
  FieldListParser(FieldSet& set, platform::CodePage page);
  // The next piece of text; only the last piece may end without a line end.
  void Feed(std::string_view text);
  // True when nothing more can change the outcome.
  bool Done() const { return ended_ || fields_ > limit_; }
  int Fields() const { return fields_; }

 private:
  FieldSet& set_;
  platform::CodePage page_;
  int limit_;
  int fields_ = 0;
  bool ended_ = false;
};

// The fields of a whole field-list text (see FieldListParser).
int ParseFieldsList(FieldSet& set, std::string_view text, platform::CodePage page);

// The loader of a field-list file (path in UTF-8): "0", "21" or "22". The
// file is read a piece at a time and no further than the list needs. A
// refused count ("21") releases the set's attribute array.
std::string LoadFieldListFile(FieldSet& set, const std::string& path, platform::CodePage page);

}  // namespace fnk::tools
