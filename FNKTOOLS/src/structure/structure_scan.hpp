#pragma once
// The structure scan of one domain for one registered thread key: the
// domain object, the built-in domain, the visible containers and the OUs,
// one line each in the scan's own result file, in placement order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "domains/guid_path_entry.hpp"
#include "fnk/directory/directory_session.hpp"
#include "structure/thread_records.hpp"

namespace fnk::tools {

class ToolsContext;

enum StructureKind { kContainerKind = 3, kOrganizationalUnitKind = 4, kBuiltinDomainKind = 5, kDomainKind = 6 };

// The most a scan holds (FNKTOOLS_SCAN_MAX_BYTES): the texts of its nodes
// and of its parent-GUID cache, and kHeldBytesPerNode more for each.
inline constexpr std::size_t kDefaultScanMaxBytes = std::size_t{128} << 20;
inline constexpr std::size_t kHeldBytesPerNode = 256;
// The setting read from the environment; the default when it is unset or
// not a number of at least 64 KiB.
std::size_t ScanMaxBytesFromEnvironment();

class StructureScan {
 public:
  // temp_folder: the library's temporary folder, read by the caller under
  // the export lock; control: the worker's stop request (null: synchronous).
  StructureScan(ToolsContext& context, std::uint32_t id, std::string temp_folder,
                std::shared_ptr<WorkerControl> control);

  // The result text "{{status}}{{path}}{{count}}"; "{{30}}{{}}{{0}}" when the
  // key is not registered; empty when its records were removed meanwhile.
  // "12" when the scan would hold more than its bound (the nodes held are
  // written); "13-<errno>" when a line cannot be written (the file keeps
  // the whole lines before it).
  std::string GetADStructureWithObjectGUID(const std::string& domain_text);

  // One search pass; false when it ended on an error or was stopped.
  bool ScanADStru(int kind, directory::DirectorySession& search);
  void OrderAndWriteStructureNodes();

 private:
  bool Stopped() const;
  void Trace(const std::string& line);
  bool BeginThreadTrace(std::string& status);
  bool CreateThreadOutputFile(std::string& result);

  ToolsContext& context_;
  ThreadRecords& records_;
  std::uint32_t id_;
  std::string temp_folder_;
  std::shared_ptr<WorkerControl> control_;
  bool trace_;
  bool lost_ = false;                       // the records went: write nothing more
  std::vector<GuidPathEntry> parent_cache_;  // this scan's own
  std::size_t max_bytes_;                    // the bound of what the scan holds
  std::size_t held_bytes_ = 0;
  bool over_bound_ = false;                  // a row more would pass the bound
  int write_error_ = 0;                      // errno of the first line not written
};

}  // namespace fnk::tools
