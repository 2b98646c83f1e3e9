#pragma once
// The table in the section "NETWORK" of the INI file: "ArrayCounter", then
// per record i the keys iNODENAME, iNODETYPE, iPARENT and iCOMMENT.
#include "fnk/platform/profile.hpp"
#include "resources/node_table.hpp"

namespace fnk::sa {

// Sets the keys of every record (the file is written by the caller).
void WriteNetworkIni(const NetworkNodeTable& table, platform::ProfileFile& file);

// Fills the table from the file, up to the first missing or empty NODENAME
// or the table's size.
void ReadNetworkIni(const platform::ProfileFile& file, NetworkNodeTable& table);

}  // namespace fnk::sa
