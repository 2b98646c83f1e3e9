#pragma once
// A small file-backed registry: a key "HKEY_LOCAL_MACHINE\System\..." is a folder below
// the root (one folder per name between backslashes), its values the file "values" in it
// (see registry_values.hpp). Folders 0755 and files 0644, no link followed, each write
// replaces the file at once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fnk/service/registry_values.hpp"

namespace fnk::service {

inline constexpr const char* kRegistryRoot = "/var/lib/fennick/registry";

class RegistryStore {
 public:
  explicit RegistryStore(std::string root = kRegistryRoot) : root_(std::move(root)) {}

  // RegCreateKeyEx + RegSetValueEx: creates the key as needed and sets one value.
  bool SetValue(std::string_view key, const RegistryValue& value) const;
  std::optional<RegistryValue> GetValue(std::string_view key, std::string_view name) const;
  std::optional<std::vector<RegistryValue>> GetValues(std::string_view key) const;
  bool KeyExists(std::string_view key) const;
  // Deletes a key without subkeys, with its values; false when it is missing or has subkeys.
  bool DeleteKey(std::string_view key) const;

  // The folder names of a key; nullopt when a name is empty, "." or "..", or holds "/"
  // or a control character.
  static std::optional<std::vector<std::string>> SplitKey(std::string_view key);

 private:
  int OpenKey(std::string_view key, bool create) const;
  std::string root_;
};

}  // namespace fnk::service
