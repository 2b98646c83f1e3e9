/*
 * Maps lower-cased attribute names to their AdsType behind a mutex. The constructor seeds the
 * eight class-definition attributes as case-ignore strings, and Missing reports which of the given
 * names still lack a type.
 */
#include "fnk/directory/schema_types.hpp"

#include "fnk/platform/ascii.hpp"

namespace fnk::directory {

SchemaTypes::SchemaTypes() {
  for (const char* name : {"ldapdisplayname", "subclassof", "auxiliaryclass", "systemauxiliaryclass", "mustcontain",
                           "systemmustcontain", "maycontain", "systemmaycontain"}) {
    types_[name] = AdsType::CaseIgnoreString;
  }
}

std::vector<std::string> SchemaTypes::Missing(const std::vector<std::string>& names) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> missing;
  for (const std::string& given : names) {
    const std::string name = platform::AsciiLower(given);
    // Names come back lower-cased, once for each occurrence in the input.
    if (types_.count(name) == 0) missing.push_back(name);
  }
  return missing;
}

void SchemaTypes::Set(const std::string& name, AdsType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  types_[name] = type;
}

AdsType SchemaTypes::Find(const std::string& name) const {
  const std::string key = platform::AsciiLower(name);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = types_.find(key);
  // Unknown names give AdsType::Invalid.
  return it == types_.end() ? AdsType::Invalid : it->second;
}

}  // namespace fnk::directory
