/*
 * Splits an override text into sections, one per line, each made from the first three "{{...}}"
 * items of that line; text outside the braces is ignored.
 */
#include "fieldsets/override_text.hpp"

#include <algorithm>
#include <optional>

#include "fieldsets/macro_form.hpp"

namespace fnk::tools {
namespace {

constexpr int kMaxSections = 101;

}  // namespace

bool ParseOverrideSections(std::string_view text, std::vector<OverrideSection>& sections) {
  sections.clear();
  std::size_t pos = 0;
  for (int n = 0; n < kMaxSections && pos <= text.size(); ++n) {
    std::size_t end = text.find('\n', pos);
    std::string line(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    // After the last line pos moves past the end to stop the loop; a line left empty once CRs are
    // dropped ends parsing with the sections read so far, so an empty text gives true with no
    // sections.
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.empty()) break;
    std::optional<std::string> items[4];
    for (int i = 0; i < 4; ++i) items[i] = GetTextBetween(line, "{{", "}}", i + 1);
    if (!items[0] || items[0]->empty() || !items[1] || items[1]->empty() || !items[2] || items[2]->empty() ||
        (items[3] && !items[3]->empty())) {
      return false;
    }
    sections.push_back({*items[0], *items[1], *items[2]});
  }
  return true;
}

}  // namespace fnk::tools
