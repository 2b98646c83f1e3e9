#pragma once
// The result text of the list exports: "{{status}}{{path}}{{count}}".
#include <cstdint>
#include <string>

namespace fnk::tools {

std::string ResultText(const std::string& status, const std::string& path, std::uint32_t count);

// "{{13-<errno>}}{{path}}{{count}}": the result file could not be created.
std::string OutputFileFailedText(int error, const std::string& path, std::uint32_t count);

}  // namespace fnk::tools
