#pragma once
// The table-driven stand-in for the network: every row is one resource in a
// container named by its remote name ("" for the top). Batches keep the
// library's byte budget.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "resources/network_enumerator.hpp"

namespace fnk::sa::testing {

struct TableRow {
  std::string container;  // remote name of the container, "" for the top
  int display_type = kDisplayGeneric;
  bool is_container = false;
  std::string remote_name;
  std::string comment;
};

class TableEnumerator : public NetworkEnumerator {
 public:
  explicit TableEnumerator(std::vector<TableRow> rows) : rows_(std::move(rows)) {}

  std::set<std::string> unopenable;  // containers whose opening fails
  bool top_fails = false;
  int opened = 0;
  std::vector<std::string> opened_names;            // in the order of opening, "" for the top
  std::function<void(const std::string&)> on_open;  // runs as a container is opened

  std::unique_ptr<ResourceEnumeration> Open(const NetworkResource* container) override {
    const std::string name = container ? container->remote_name : "";
    if (on_open) on_open(name);
    if ((container == nullptr && top_fails) || unopenable.count(name) != 0) return nullptr;
    ++opened;
    opened_names.push_back(name);
    std::vector<NetworkResource> entries;
    for (const TableRow& row : rows_) {
      if (row.container != name) continue;
      entries.push_back(NetworkResource{row.display_type, row.is_container, row.remote_name, row.comment, "Stand-in", {}});
    }
    return std::make_unique<ListedEnumeration>(std::move(entries));
  }

 private:
  std::vector<TableRow> rows_;
};

}  // namespace fnk::sa::testing
