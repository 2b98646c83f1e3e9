#pragma once
// The passes that collect the network resources into the INI file FN2.TMP.
#include <string>

#include "resources/network_enumerator.hpp"
#include "resources/node_table.hpp"

namespace fnk::sa {

// First pass: a new file. Its path, or "" when the file cannot be created,
// the top of the network cannot be enumerated (the file then holds an empty
// section) or the file cannot be written.
std::string NetworkResourcesToIni(NetworkEnumerator& enumerator, NetworkNodeTable& table, int max_new);

// Continuation pass: reads the file back, walks again and rewrites it. The
// number of new entries, or 0 when the top cannot be enumerated or the file
// cannot be read or written.
int ContinueNetworkResourcesToIni(NetworkEnumerator& enumerator, NetworkNodeTable& table, int max_new);

}  // namespace fnk::sa
