/*
 * Runs a structure scan of one domain for one thread key kept in the shared thread records. The
 * main entry starts a trace, creates the output file and resolves the domain, then makes four
 * search passes (domain, built-in domain, containers, OUs) through ScanADStru. Each pass adds its
 * nodes to the records, and the running byte total is checked against max_bytes_.
 * OrderAndWriteStructureNodes then takes the nodes back sorted, orders them and appends one line
 * per node to the file. Every step checks Stopped(), which turns true on a stop request or once
 * the records are gone.
 */
#include "structure/structure_scan.hpp"

#include <cstdlib>
#include <new>

#include "core/result_text.hpp"
#include "core/status_codes.hpp"
#include "core/tools_context.hpp"
#include "core/trace.hpp"
#include "fnk/directory/call_deadline.hpp"
#include "domains/domain_names.hpp"
#include "domains/parent_guid.hpp"
#include "fnk/platform/temp_path.hpp"
#include "fnk/platform/text_mode.hpp"
#include "structure/node_order.hpp"
#include "fnk/platform/boundary_text.hpp"
#include "fnk/platform/number_format.hpp"
#include "text/brace_value.hpp"
#include "text/clean_rule.hpp"
#include "text/column_format.hpp"
#include "text/guid_text.hpp"
#include "text/value_text.hpp"

namespace fnk::tools {

using platform::FromBoundary;

namespace {

using directory::Column;
using directory::Entry;

const char* FilterOf(int kind) {
  switch (kind) {
    // The default covers kOrganizationalUnitKind and any unknown kind.
    case kDomainKind:
      return "(&(objectCategory=domain))";
    case kBuiltinDomainKind:
      return "(&(objectCategory=builtinDomain))";
    case kContainerKind:
      // Containers marked advanced-view-only are left out.
      return "(&(objectCategory=container)(objectClass=container)(!(showInAdvancedViewOnly=TRUE)))";
    default:
      return "(&(objectCategory=organizationalUnit))";
  }
}

std::string GuidsOf(const Entry& row, const char* name) {
  std::string text;
  if (const Column* column = row.Find(name)) {
    // Every value is turned into text and the texts are concatenated; a missing column gives empty
    // text.
    for (const std::string& value : column->values) text += GuidToText(value);
  }
  return text;
}

std::string Field(const std::string& value) { return "{{" + value + "}}"; }

// Each node is charged its texts plus kHeldBytesPerNode: texts of 40+38+0+5+14 bytes count as 353.
std::size_t HeldBytes(const DirectoryNode& node) {
  return node.distinguished_name.size() + node.object_guid.size() + node.parent_guid.size() + node.name.size() +
         node.when_changed.size() + kHeldBytesPerNode;
}

}  // namespace

std::size_t ScanMaxBytesFromEnvironment() {
  const char* text = std::getenv("FNKTOOLS_SCAN_MAX_BYTES");
  std::uint64_t value = 0;
  // Values above 2^40 fail to parse, and values under 64 KiB are refused. "65535" gives the 128
  // MiB default, while "65536" is used as it stands.
  if (!text || !platform::ParseDigits(text, std::uint64_t{1} << 40, value) || value < (64u << 10)) {
    return kDefaultScanMaxBytes;
  }
  return static_cast<std::size_t>(value);
}

StructureScan::StructureScan(ToolsContext& context, std::uint32_t id, std::string temp_folder,
                             std::shared_ptr<WorkerControl> control)
    : context_(context),
      records_(*context.thread_records),
      id_(id),
      temp_folder_(std::move(temp_folder)),
      control_(std::move(control)),
      trace_(context.IsTraceEnabled()),
      max_bytes_(context.scan_max_bytes) {}

// A synchronous scan has no control, so only lost records stop it.
bool StructureScan::Stopped() const { return lost_ || (control_ && control_->stop); }

void StructureScan::Trace(const std::string& line) {
  // Nothing is traced once the scan is stopped.
  if (trace_ && !Stopped()) WriteTrace(context_, line);
}

bool StructureScan::BeginThreadTrace(std::string& status) {
  if (!records_.IsRegistered(id_)) {
    status = "30";
    return false;
  }
  std::string trace_path;
  // An empty trace path is passed when tracing is off or no temporary folder is known.
  if (trace_ && !temp_folder_.empty()) trace_path = platform::TempFileName(temp_folder_, "_A", 0);
  if (records_.BeginThreadTrace(id_, trace_path)) return true;
  status = "30";
  return false;
}

bool StructureScan::CreateThreadOutputFile(std::string& result) {
  int error = 0;
  std::string path;
  if (temp_folder_.empty()) {
    platform::TempPath(&error);
  } else {
    path = platform::TempFileName(temp_folder_, MakeGuidText(), 0, &error);
  }
  if (!path.empty()) {
    // Records that no longer take the path set lost_, and the later Stopped() checks end the scan.
    // The file itself was made, so the result is still true.
    lost_ = !records_.SetThreadOutputPath(id_, path);
    return true;
  }
  result = OutputFileFailedText(error, path, 0);
  return false;
}

std::string StructureScan::GetADStructureWithObjectGUID(const std::string& domain_text) {
  std::string result, status;
  // The cache is cleared so that a second call on the same object starts empty.
  parent_cache_.clear();
  // An unregistered key returns at once, with no trace and no file.
  if (!BeginThreadTrace(status)) return "{{" + status + "}}{{}}{{0}}";
  Trace("!\n");
  Trace("GetADStructureWithObjectGUID Start...\n");
  Trace("Input param - " + domain_text + "\n");
  if (!CreateThreadOutputFile(result)) {
    Trace("Error - not created output file\n");
    return result;
  }
  // The deadline covers every directory call of the scan, all four passes included.
  directory::CallDeadline deadline(context_.Directory().DeadlineMs());
  DomainNames names = DefineDomainNames(context_, FromBoundary(domain_text, context_.CodePage()));
  status = names.status;
  if (trace_ && status == status::kNoRootObject) TraceDirectoryError(context_);
  if (status.empty() && names.wide_dotted.empty()) status = status::kNoDomainName;
  if (status.empty() && !Stopped()) {
    std::unique_ptr<directory::DirectorySession> search = context_.Directory().Open(names.wide_dotted);
    if (!search) {
      status = status::kNoSearchObject;
      if (trace_) TraceDirectoryError(context_);
    } else {
      try {
        bool complete = true;
        // The call comes before "&& complete", so each pass still runs after an earlier one
        // failed. The loop stops only on a stop or on the bound.
        for (int kind : {kDomainKind, kBuiltinDomainKind, kContainerKind, kOrganizationalUnitKind}) {
          if (Stopped() || over_bound_) break;
          complete = ScanADStru(kind, *search) && complete;
        }
        if (!complete || over_bound_) status = status::kNoSearchObject;
        // Nodes are written even after a failed or bounded pass; the status tells the caller that
        // the list is partial.
        OrderAndWriteStructureNodes();
      } catch (const std::bad_alloc&) {
        status = status::kNoSearchObject;  // what the scan held is freed with its records
        Trace("Out of memory\n");
      }
    }
  }
  if (status.empty()) status = status::kSuccess;
  std::string path;
  std::uint32_t count = 0;
  // The result comes from the records' own path and count. A failed write takes precedence over
  // the scan status, and a stopped scan leaves the result empty.
  if (!Stopped() && records_.GetThreadOutput(id_, path, count)) {
    const std::string shown = platform::ToBoundary(path, context_.CodePage());
    result = write_error_ != 0 ? OutputFileFailedText(write_error_, shown, count) : ResultText(status, shown, count);
  }
  if (trace_ && !Stopped()) CopyOutputFileForTrace(context_);
  Trace("Output parameter - " + result + "\n");
  Trace("GetADStructureWithObjectGUID End\n");
  return Stopped() ? std::string() : result;
}

bool StructureScan::ScanADStru(int kind, directory::DirectorySession& search) {
  Trace("ScanADStru Start...\n");
  directory::SearchRequest request;
  request.filter = FilterOf(kind);
  request.attributes = {"distinguishedName", "ParentGuid", "ObjectGUID", "Name", "whenchanged"};
  // Results are fetched in pages of 1000 rows.
  request.page_size = 1000;
  Trace("1\n");
  Trace("3\n");
  auto cursor = search.Search(request);
  Trace("Do ExecuteSearch\n");
  Entry row;
  while (!Stopped() && !over_bound_ && cursor->Next(row)) {
    DirectoryNode node;
    const Column* dn = row.Find("distinguishedName");
    // A row without a distinguished name still becomes a node, with an empty name.
    if (dn && !dn->values.empty()) {
      node.distinguished_name = ValueText(dn->values[0], context_.CodePage());
      CleanValue(node.distinguished_name);
      Trace("GetColumn 0 - no error\n");
    } else {
      Trace("GetColumn 0 - error\n");
    }
    node.parent_guid = GuidsOf(row, "ParentGuid");
    node.object_guid = GuidsOf(row, "ObjectGUID");
    if (const Column* name = row.Find("Name"); name && !name->values.empty()) {
      node.name = ValueText(name->values[0], context_.CodePage());
    }
    if (const Column* changed = row.Find("whenchanged")) node.when_changed = FormatUtcTimeColumn(*changed);
    // The parent is looked up only when the row has no ParentGuid value.
    if (node.parent_guid.empty()) {
      const std::size_t cached = parent_cache_.size();
      node.parent_guid = Get_parent_node_guid(context_, parent_cache_, nullptr, &search, row.dn,
                                              node.distinguished_name);
      // Only an entry that this call appended to the cache is charged, using the same per-node
      // cost.
      if (parent_cache_.size() > cached) {
        const GuidPathEntry& entry = parent_cache_.back();
        held_bytes_ += entry.distinguished_name.size() + entry.guid_text.size() + kHeldBytesPerNode;
      }
    }
    const std::size_t bytes = HeldBytes(node);
    // The row that would pass the bound is dropped. Setting over_bound_ also keeps the later
    // passes from starting.
    if (held_bytes_ + bytes > max_bytes_) {
      over_bound_ = true;
      Trace("The scan holds what its bound allows: the search ends\n");
      break;
    }
    bool added = false;
    if (!records_.AddThreadNode(id_, std::move(node), &added)) lost_ = true;
    // Bytes are counted only for nodes that the records actually added.
    if (added) held_bytes_ += bytes;
  }
  // A pass is complete only if it was not stopped, stayed within the bound and had no search
  // failure.
  bool complete = !Stopped() && !over_bound_ && !cursor->Failed();
  if (cursor->Failed()) Trace("Search error - " + ValueText(cursor->ErrorText(), context_.CodePage()) + "\n");
  Trace("ScanADStru End\n");
  return complete;
}

void StructureScan::OrderAndWriteStructureNodes() {
  std::vector<DirectoryNode> sorted;
  // The records hand the nodes over already sorted, which OrderStructureNodes needs. Nothing is
  // written if they are gone.
  if (Stopped() || !records_.TakeSortedThreadNodes(id_, sorted)) return;
  TraceSink sink;
  if (trace_) sink = [this](const std::string& line) { Trace(line); };
  std::vector<DirectoryNode> ordered = OrderStructureNodes(std::move(sorted), sink);
  std::uint32_t lines = 0;
  std::string path;
  for (const DirectoryNode& node : ordered) {
    // The path is read again for each line, so records removed in the middle stop the writing and
    // set lost_.
    if (Stopped() || !records_.GetThreadOutputPath(id_, path)) {
      lost_ = true;
      return;
    }
    // Five fields: object GUID, parent GUID, name, distinguished name and change time.
    std::string line = Field(node.object_guid) + Field(node.parent_guid) + Field(BraceValue(node.name)) +
                       Field(BraceValue(node.distinguished_name)) + Field(node.when_changed) + "\n";
    // The first failed write ends the loop; the lines already written stay whole, and only they
    // are counted.
    write_error_ = platform::AppendTextMode(path, line);
    if (write_error_ != 0) {
      Trace("Error - line not written\n");
      break;
    }
    ++lines;
  }
  if (!records_.SetLineCount(id_, lines)) lost_ = true;
}

}  // namespace fnk::tools
