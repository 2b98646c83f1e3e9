#pragma once
// The structure scan of one domain for one registered thread key: the
// domain object, the built-in domain, the visible containers and the OUs,
// one line each in the scan's own result file, in placement order.
#include <cstdint>
#include <string>
#include <vector>

#include "domains/guid_path_entry.hpp"
#include "fnk/directory/directory_session.hpp"
#include "structure/thread_records.hpp"

namespace fnk::tools {

class ToolsContext;

enum StructureKind { kContainerKind = 3, kOrganizationalUnitKind = 4, kBuiltinDomainKind = 5, kDomainKind = 6 };

class StructureScan {
 public:
  // temp_folder: the library's temporary folder, read by the caller under
  // the export lock; control: the worker's stop request (null: synchronous).
  StructureScan(ToolsContext& context, std::uint32_t id, std::string temp_folder,
                std::shared_ptr<WorkerControl> control);

  // The result text "{{status}}{{path}}{{count}}"; "{{30}}{{}}{{0}}" when the
  // key is not registered; empty when its records were removed meanwhile.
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
};

}  // namespace fnk::tools
