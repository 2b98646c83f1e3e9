#pragma once
// The attributes of a schema class: mandatory are the must-attributes
// (mustContain and systemMustContain) of the class, of its subClassOf chain
// up to top and of every auxiliary class (auxiliaryClass,
// systemAuxiliaryClass) of those with its own chain; optional are the
// may-attributes of that set less the mandatory ones. Each list is sorted
// by name (ASCII case-insensitive). Read from the classSchema objects under
// the schema naming context and kept per provider.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fnk/directory/entry.hpp"

namespace fnk::directory {

class DirectorySession;

struct ClassAttributes {
  std::vector<std::string> mandatory;
  std::vector<std::string> optional;
};

// The closure of one class over the classSchema rows given (columns
// lDAPDisplayName, subClassOf, auxiliaryClass, systemAuxiliaryClass,
// mustContain, systemMustContain, mayContain, systemMayContain). False when
// the class is not among them.
bool ComputeClassAttributes(const std::vector<Entry>& class_rows, const std::string& class_name,
                            ClassAttributes& out);

class ClassClosureCache {
 public:
  // Reads the classSchema objects through the session on first use; false
  // when they cannot be read or the class is unknown. Thread-safe.
  bool Find(DirectorySession& session, const std::string& class_name, ClassAttributes& out);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Entry>> rows_;  // by schema naming context
};

}  // namespace fnk::directory
