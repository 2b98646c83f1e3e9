#pragma once
// The library's state: one instance from load to unload serves the exports,
// which the host calls one at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fnk/directory/directory_provider.hpp"
#include "fnk/platform/codepage.hpp"
#include "domains/guid_path_entry.hpp"
#include "structure/thread_records.hpp"

namespace fnk::tools {

class ToolsContext {
 public:
  static constexpr std::uint32_t kNoThread = 0xFFFFFFFFu;

  ToolsContext(std::unique_ptr<directory::DirectoryProvider> provider, platform::CodePage page);

  void SetTraceEnabled(const bool& enabled) { trace_enabled_ = enabled; }
  bool IsTraceEnabled() const { return trace_enabled_; }

  // Fills the temporary folder once; an empty one is asked for again.
  void GetTempPath();
  // Start of every directory call.
  void ResetCallState(const bool& new_trace_file);

  directory::DirectoryProvider& Directory() { return *provider_; }
  platform::CodePage CodePage() const { return code_page_; }

  std::string temp_folder;           // ends with "/"
  bool clean_flag = false;           // WriteOutputLine cleans the line
  std::string wide_dotted_domain;    // UTF-8, "a.b"
  std::string dotted_domain;         // the same in the boundary code page
  std::string short_domain;          // first label and a backslash
  std::uint32_t line_count = 0;      // lines written to the current result file
  int write_error = 0;               // errno of the first line the current call could not write
  std::string trace_path;            // trace file of the current call
  std::string output_path;           // result file of the current call
  std::uint32_t loading_thread_id = kNoThread;  // the thread key of the loading thread
  std::string unknown_code_page;     // FNK_CODEPAGE when it names no known code page
  std::size_t scan_max_bytes = std::size_t{128} << 20;  // what a structure scan may hold

  // The structure scans' thread records and per-thread trace records, under
  // their own lock; workers hold it too, so it outlives the context.
  std::shared_ptr<ThreadRecords> thread_records = std::make_shared<ThreadRecords>();

  // The parent-GUID cache, guarded by its own lock.
  std::mutex parent_guid_lock;
  std::vector<GuidPathEntry> parent_guid_cache;

 private:
  bool trace_enabled_ = false;
  std::unique_ptr<directory::DirectoryProvider> provider_;
  platform::CodePage code_page_;
};

}  // namespace fnk::tools
