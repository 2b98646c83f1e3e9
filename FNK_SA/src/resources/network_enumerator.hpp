#pragma once
// The enumeration interface that the resource walk runs over, in the manner
// of the Windows networking functions: open a container (or the top of the
// network), read its entries in batches that fit a byte budget, close it.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace fnk::sa {

// Display types of the resources.
enum DisplayType : int {
  kDisplayGeneric = 0,
  kDisplayDomain = 1,
  kDisplayServer = 2,
  kDisplayShare = 3,
  kDisplayFile = 4,
  kDisplayGroup = 5,
  kDisplayNetwork = 6,
};

struct NetworkResource {
  int display_type = kDisplayGeneric;
  bool container = false;
  std::string remote_name;  // in the boundary code page
  std::string comment;      // in the boundary code page
  std::string provider;     // in the boundary code page
  std::string locator;      // what the enumerator needs to open it again
};

// The bytes an entry takes in a batch: a fixed record and its texts, each
// with a terminator.
std::size_t EntrySize(const NetworkResource& resource);

class ResourceEnumeration {
 public:
  enum class Result {
    kOk,        // one or more entries
    kNoMore,    // the container has no further entries
    kMoreData,  // the next entry alone does not fit the budget
    kError,
  };
  virtual ~ResourceEnumeration() = default;
  // The next entries whose sizes together fit `budget` bytes.
  virtual Result Next(std::size_t budget, std::vector<NetworkResource>& entries) = 0;
  // Passes over the next entry (after kMoreData); false when there is none.
  virtual bool Skip() = 0;
  // False when closing fails.
  virtual bool Close() = 0;
};

class NetworkEnumerator {
 public:
  virtual ~NetworkEnumerator() = default;
  // Opens a container; null for the top of the network. Null when it cannot
  // be opened.
  virtual std::unique_ptr<ResourceEnumeration> Open(const NetworkResource* container) = 0;
};

// A batch reader over entries that are all known at opening.
class ListedEnumeration : public ResourceEnumeration {
 public:
  explicit ListedEnumeration(std::vector<NetworkResource> entries) : entries_(std::move(entries)) {}
  Result Next(std::size_t budget, std::vector<NetworkResource>& entries) override;
  bool Skip() override;
  bool Close() override { return true; }

 private:
  std::vector<NetworkResource> entries_;
  std::size_t next_ = 0;
};

}  // namespace fnk::sa
