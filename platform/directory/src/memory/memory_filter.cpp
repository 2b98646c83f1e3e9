/*
 * Evaluates a filter string against one in-memory Entry. Parser walks the text recursively with a
 * single position, working out the boolean as it goes. Term decodes each equality or presence test
 * and compares it with the entry's columns, or with its DN for distinguishedName when the entry
 * has no such column. MemoryFilter::Matches keeps an unreadable filter apart from one that simply
 * does not match.
 */
#include "memory_filter.hpp"

#include "fnk/platform/ascii.hpp"

#include <string>

namespace fnk::directory {
namespace {

using platform::AsciiLower;

// Equal only for the same length and ASCII case-folded bytes, so "DC=Corp" matches "dc=corp" but
// "ab" never matches "abc".
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Returns -1 for any non-hex character, which Term treats as a malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

class Parser {
 public:
  Parser(std::string_view text, const Entry& entry) : text_(text), entry_(entry) {}

  // The whole text must be one item: "(a=1)x" parses the item but leaves pos_ short of the end, so
  // it fails.
  bool Parse(bool& result) {
    if (!Item(result)) return false;
    return pos_ == text_.size();
  }

 private:
  bool Item(bool& result) {
    if (pos_ >= text_.size() || text_[pos_] != '(') return false;
    ++pos_;
    if (pos_ >= text_.size()) return false;
    char op = text_[pos_];
    if (op == '&' || op == '|') {
      ++pos_;
      result = op == '&';
      bool any = false;
      // Every operand is parsed even after the result is settled, so a malformed later operand
      // still fails the filter. Example: "(&(a=1)(!(b=*)))" starts at true, ANDs in a=1, then ANDs
      // in the negated presence of b.
      while (pos_ < text_.size() && text_[pos_] == '(') {
        bool part = false;
        if (!Item(part)) return false;
        result = op == '&' ? (result && part) : (result || part);
        any = true;
      }
      // "(&)" or "(|)" with no operands is rejected.
      if (!any) return false;
    } else if (op == '!') {
      ++pos_;
      bool part = false;
      if (!Item(part)) return false;
      result = !part;
    } else {
      // A term ends at the first ')', so a parenthesis inside a value must arrive as \28 or \29.
      std::size_t end = text_.find(')', pos_);
      if (end == std::string_view::npos) return false;
      std::string_view term = text_.substr(pos_, end - pos_);
      pos_ = end;
      if (!Term(term, result)) return false;
    }
    if (pos_ >= text_.size() || text_[pos_] != ')') return false;
    ++pos_;
    return true;
  }

  bool Term(std::string_view term, bool& result) {
    std::size_t eq = term.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string_view name = term.substr(0, eq);
    std::string_view raw = term.substr(eq + 1);
    const Column* column = entry_.Find(name);
    if (raw == "*") {
      result = column != nullptr && !column->values.empty();
      return true;
    }
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\') {
        // Both hex digits must be present: "\4" at the end of a value is rejected.
        if (i + 2 >= raw.size()) return false;
        int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
        if (hi < 0 || lo < 0) return false;
        value += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (raw[i] == '*' || raw[i] == '(') {
        return false;  // substrings are not needed here
      } else {
        value += raw[i];
      }
    }
    result = false;
    if (SameText(name, "distinguishedName") && !column) {
      result = SameText(entry_.dn, value);
      return true;
    }
    if (column) {
      const bool octets = column->type == AdsType::OctetString;
      for (const std::string& v : column->values) {
        if (octets ? v == value : SameText(v, value)) result = true;
      }
    }
    return true;
  }

  std::string_view text_;
  const Entry& entry_;
  std::size_t pos_ = 0;
};

}  // namespace

bool MemoryFilter::Matches(std::string_view filter, const Entry& entry, bool* matches) {
  bool result = false;
  Parser parser(filter, entry);
  bool ok = parser.Parse(result);
  *matches = ok && result;
  return ok;
}

}  // namespace fnk::directory
