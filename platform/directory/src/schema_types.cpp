#include "fnk/directory/schema_types.hpp"

namespace fnk::directory {

std::vector<std::string> SchemaTypes::Missing(const std::vector<std::string>& names) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> missing;
  for (std::string name : names) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (types_.count(name) == 0) missing.push_back(name);
  }
  return missing;
}

void SchemaTypes::Set(const std::string& name, AdsType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  types_[name] = type;
}

AdsType SchemaTypes::Find(const std::string& name) const {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = types_.find(key);
  return it == types_.end() ? AdsType::Invalid : it->second;
}

}  // namespace fnk::directory
