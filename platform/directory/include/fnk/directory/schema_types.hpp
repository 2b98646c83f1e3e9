#pragma once
// Column types by attribute name, read from the schema's attributeSchema
// objects on first use and kept for the life of the provider.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fnk/directory/ads_type.hpp"

namespace fnk::directory {

class SchemaTypes {
 public:
  // Knows the attributes of the schema's class objects already: their
  // syntax is fixed by the directory, so reading classes asks no types.
  SchemaTypes();
  // Lower-case names that are not known yet.
  std::vector<std::string> Missing(const std::vector<std::string>& names) const;
  void Set(const std::string& name, AdsType type);
  // Invalid for a name the schema lacks.
  AdsType Find(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AdsType> types_;  // lower-case name
};

}  // namespace fnk::directory
