// The download exports.
#include "fnktools.h"

#include "core/export_guard.hpp"
#include "core/result_buffer.hpp"
#include "download/curl_transfer.hpp"
#include "download/download_record.hpp"
#include "fnk/platform/temp_path.hpp"
#include "fnk/platform/boundary_text.hpp"

namespace fnk::tools {
namespace {

// Created on first use with the stall time read from the environment at that moment; later changes
// to the variable are not seen.
DownloadRecord& Downloads() {
  static DownloadRecord record(StallSecondsFromEnvironment());
  return record;
}

// Read once and used both for incoming URLs and for outgoing answers.
platform::CodePage Page() {
  static const platform::CodePage page = platform::CodePageFromEnvironment();
  return page;
}

}  // namespace
}  // namespace fnk::tools

using namespace fnk::tools;
using fnk::platform::FromBoundary;
using fnk::platform::ToBoundary;

extern "C" {

// A null URL is taken as empty. An exception answers "1", the same as a refused start.
const char* InitDownload(const char* url) {
  return GuardedExport(
      [&] { return ResultNet().Set(Downloads().Start(FromBoundary(url ? url : "", Page()), fnk::platform::TempPath())); },
      [] { return ResultNet().Set("1"); });
}

// The record's poll answer is converted to the boundary code page.
const char* GetDownloadResult(void) {
  return ExportText(ResultNet(), [] { return ToBoundary(Downloads().Poll(), Page()); });
}

void KillDownloadProcess(void) {
  GuardedExport([] { Downloads().Stop(); }, [] {});
}

}  // extern "C"
