#include "core/result_text.hpp"

#include "fnk/platform/number_format.hpp"
#include "core/status_codes.hpp"

namespace fnk::tools {

std::string ResultText(const std::string& status, const std::string& path, std::uint32_t count) {
  return "{{" + status + "}}{{" + path + "}}{{" + platform::FormatUnsigned(count) + "}}";
}

std::string OutputFileFailedText(int error, const std::string& path, std::uint32_t count) {
  return ResultText(std::string(status::kNoOutputFile) + "-" + platform::FormatSigned(error), path, count);
}

}  // namespace fnk::tools
