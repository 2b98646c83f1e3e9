/*
 * Copies the node table to and from the NETWORK section of a profile file, as one group of four
 * keys per record with the index as prefix.
 */
#include "resources/network_ini.hpp"

#include <string>

namespace fnk::sa {
namespace {

constexpr char kSection[] = "NETWORK";

}  // namespace

void WriteNetworkIni(const NetworkNodeTable& table, platform::ProfileFile& file) {
  // ArrayCounter holds the last index, not the count: 2 for three records, -1 for an empty table;
  // ReadNetworkIni never reads it.
  file.Set(kSection, "ArrayCounter", std::to_string(table.LastIndex()));
  for (int i = 0; i <= table.LastIndex(); ++i) {
    const NetworkNodeRecord& record = table.At(i);
    const std::string index = std::to_string(i);
    file.Set(kSection, index + "NODENAME", record.name.View());
    // The type array holds one code character and a terminator, so the value is that single
    // character, or empty when the code is zero.
    file.Set(kSection, index + "NODETYPE", std::string_view(record.type));
    file.Set(kSection, index + "PARENT", record.parent.View());
    file.Set(kSection, index + "COMMENT", record.comment.View());
  }
}

void ReadNetworkIni(const platform::ProfileFile& file, NetworkNodeTable& table) {
  table.Clear();
  const platform::CodePage page = table.Page();
  for (std::size_t i = 0; i < kNodeTableSize; ++i) {
    const std::string index = std::to_string(i);
    NetworkNodeRecord record;
    record.name.Set(file.Get(kSection, index + "NODENAME", ""), kFieldCharacters, page);
    // The first empty name ends the table, so records after a gap in the numbering are not read.
    if (record.name.View().empty()) break;
    const std::string type = file.Get(kSection, index + "NODETYPE", "");
    record.type[0] = type.empty() ? '\0' : type[0];
    record.parent.Set(file.Get(kSection, index + "PARENT", ""), kFieldCharacters, page);
    record.comment.Set(file.Get(kSection, index + "COMMENT", ""), kFieldCharacters, page);
    table.Append(record);
  }
}

}  // namespace fnk::sa
