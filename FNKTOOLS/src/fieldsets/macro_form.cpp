/*
 * Turns field format texts into macro forms and expands them again. ParseFormatMacros rewrites
 * each pair of "$" as "${...}$" and upper-cases every macro name. GetTextBetween locates the n-th
 * macro, and ExpandFormat later puts column values in place of those macros. IsAttributeName
 * separately checks a name as a descriptor or a numeric OID. Every loop is capped by kMaxMacros
 * (101), both for macros read and for replacements per column, so long or odd texts stay bounded.
 */
#include "fieldsets/macro_form.hpp"

#include <map>

#include "fnk/platform/ascii.hpp"

namespace fnk::tools {

std::optional<std::string> GetTextBetween(std::string_view text, std::string_view open, std::string_view close,
                                          int n) {
  std::size_t at = std::string_view::npos;
  std::size_t from = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find(open, from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + open.size();
  }
  // The close is searched from just after the n-th open, so nested opens are not paired: for
  // "${A${B}$" and n = 1 the result is "A${B".
  std::size_t end = text.find(close, from);
  // With n of zero or less the loop never runs and `at` stays npos, so the answer is nullopt.
  if (at == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

bool ParseFormatMacros(std::string_view text, MacroForm& form) {
  form = MacroForm();
  if (text.empty()) return false;
  std::string marked;
  // Each "$" alternately opens and closes, so "$a$ $b$" becomes "${a}$ ${b}$"; an odd last "$"
  // leaves a lone "${", as in "Name: $displayName" giving "Name: ${displayName" with no macro.
  bool opening = true;
  for (char c : text) {
    if (c == '$') {
      marked += opening ? "${" : "}$";
      opening = !opening;
    } else {
      marked += c;
    }
  }
  std::string format = marked;
  // First pass: every occurrence of each found name is upper-cased in place; ASCII upper-casing
  // keeps the length, so the n-th macro stays the n-th and later n still line up. An empty name
  // ends the scan, so "$$x$" ("${}$x${") yields no macros.
  for (int n = 1; n <= kMaxMacros; ++n) {
    std::optional<std::string> name = GetTextBetween(format, "${", "}$", n);
    if (!name || name->empty()) break;
    const std::string token = "${" + *name + "}$";
    const std::string upper = "${" + platform::AsciiUpper(*name) + "}$";
    std::size_t from = 0;
    for (int replaced = 0; replaced < kMaxMacros; ++replaced) {
      std::size_t at = format.find(token, from);
      if (at == std::string::npos) break;
      format.replace(at, token.size(), upper);
      from = at + upper.size();
    }
  }
  // Second pass reads names from the upper-cased format and the same-numbered span from the marked
  // text, so written[i] keeps the spelling of names[i]; equal lengths guarantee the second lookup
  // finds a span.
  for (int n = 1; n <= kMaxMacros; ++n) {
    std::optional<std::string> name = GetTextBetween(format, "${", "}$", n);
    if (!name || name->empty()) break;
    form.names.push_back(*name);
    form.written.push_back(*GetTextBetween(marked, "${", "}$", n));
  }
  form.format = std::move(format);
  return true;
}

bool IsAttributeName(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (alpha(name[0])) {
    for (char c : name) {
      if (!alpha(c) && !digit(c) && c != '-') return false;
    }
    return true;
  }
  // numericoid: number *( "." number ), no leading zeros
  bool start = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '.') {
      if (start) return false;
      start = true;
    } else if (digit(c)) {
      // A "0" is refused only when another digit follows in the same number, so "0.9" passes and
      // "01.2" fails.
      if (start && c == '0' && i + 1 < name.size() && digit(name[i + 1])) return false;
      start = false;
    } else {
      return false;
    }
  }
  // A name ending in "." fails here ("1."), while an empty part fails at its second dot ("1..2").
  return !start;
}

std::string ExpandFormat(std::string_view format, const MacroValues& columns) {
  struct Budget {
    const std::string* value = nullptr;
    int left = 0;
  };
  std::map<std::string, Budget> by_token;
  std::size_t used = 0;
  // Each distinct token keeps the first value given for it, and its budget grows by 101 for every
  // column that names it; only the first 101 columns count.
  for (const auto& [attribute, value] : columns) {
    if (++used > static_cast<std::size_t>(kMaxMacros)) break;
    Budget& budget = by_token["${" + attribute + "}$"];
    if (!budget.value) budget.value = &value;
    budget.left += kMaxMacros;
  }
  std::string out;
  std::size_t pos = 0;
  while (pos < format.size()) {
    std::size_t open = format.find("${", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = format.find("}$", open + 2);
    if (close == std::string_view::npos) break;
    auto it = by_token.find(std::string(format.substr(open, close + 2 - open)));
    // An unknown or spent token is passed over by copying only through its "$" and resuming at
    // "{", so an inner "${" can still match: "${A${B}$" with B = 2 gives "${A2".
    if (it == by_token.end() || it->second.left == 0) {
      out.append(format.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    --it->second.left;
    out.append(format.substr(pos, open - pos));
    // Scanning resumes after the token in the format, never inside the value just added, so a
    // value holding "${X}$" is not expanded.
    out += *it->second.value;
    pos = close + 2;
  }
  // Any tail, including an unclosed "${", is copied unchanged.
  out.append(format.substr(pos));
  return out;
}

}  // namespace fnk::tools
