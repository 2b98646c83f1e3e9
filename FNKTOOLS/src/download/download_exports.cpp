// The download exports.
#include "fnktools.h"

#include "core/result_buffer.hpp"
#include "download/download_record.hpp"
#include "fnk/platform/temp_path.hpp"
#include "text/boundary_text.hpp"

namespace fnk::tools {
namespace {

DownloadRecord& Downloads() {
  static DownloadRecord record;
  return record;
}

platform::CodePage Page() {
  static const platform::CodePage page = platform::CodePageFromEnvironment();
  return page;
}

}  // namespace
}  // namespace fnk::tools

using namespace fnk::tools;

extern "C" {

const char* InitDownload(const char* url) {
  try {
    return ResultNet().Set(Downloads().Start(FromBoundary(url ? url : "", Page()), fnk::platform::TempPath()));
  } catch (...) {
    return ResultNet().Set("1");
  }
}

const char* GetDownloadResult(void) {
  try {
    return ResultNet().Set(ToBoundary(Downloads().Poll(), Page()));
  } catch (...) {
    return ResultNet().Set("");
  }
}

void KillDownloadProcess(void) {
  try {
    Downloads().Stop();
  } catch (...) {
  }
}

}  // extern "C"
