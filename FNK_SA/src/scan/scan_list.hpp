#pragma once
// The scan-list file FN16.TMP: a range split into blocks, every block and
// every address on a numbered line.
#include <string>

namespace fnk::sa {

// The file's path, or "" when a text is not a clean dotted address, the block
// size is 0, the range holds more than 2^24 addresses or the file cannot be
// written. An end below the start gives an empty file.
std::string IpScanListToFile(const std::string& start_text, const std::string& end_text, unsigned block_size);

}  // namespace fnk::sa
