#pragma once
// Field formats: attribute names written between two "$" become macros
// "${NAME}$" with the name upper-cased; expanding a format puts each
// macro's value in its place, once (values are never scanned again).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fnk::tools {

inline constexpr int kMaxMacros = 101;

// The text between the n-th (1-based) `open` and the first `close` after it.
std::optional<std::string> GetTextBetween(std::string_view text, std::string_view open, std::string_view close,
                                          int n);

struct MacroForm {
  std::string format;                // "${NAME}$" macros
  std::vector<std::string> names;    // upper case, in order, duplicates kept
  std::vector<std::string> written;  // the same names as written
};

// False (and an empty form) for an empty text.
bool ParseFormatMacros(std::string_view text, MacroForm& form);

// Attribute names that may go to the directory: RFC 4512 descriptors
// (a letter, then letters, digits and hyphens) or numeric OIDs.
bool IsAttributeName(std::string_view name);

// (upper-case attribute, value) of each column of a field, in column order.
using MacroValues = std::vector<std::pair<std::string, std::string>>;

// The format with every "${NAME}$" of a column replaced by its value; at
// most 101 columns count, each replaces at most 101 times.
std::string ExpandFormat(std::string_view format, const MacroValues& columns);

}  // namespace fnk::tools
