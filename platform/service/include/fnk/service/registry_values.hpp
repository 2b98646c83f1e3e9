#pragma once
// The values of one registry key as the store keeps them in a text file, one a line:
//   Name=sz:text      Name=dword:decimal
// In names "\\", "\n", "\r" and "\=" stand for a backslash, LF, CR and "="; in texts the
// first three. Value names compare without regard to ASCII case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnk::service {

inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_DWORD = 4;

struct RegistryValue {
  std::string name;
  std::uint32_t type = REG_SZ;
  std::string text;          // REG_SZ
  std::uint32_t number = 0;  // REG_DWORD
  bool operator==(const RegistryValue& other) const;
};

std::string FormatRegistryValues(const std::vector<RegistryValue>& values);
// nullopt when a line is malformed or a name repeats.
std::optional<std::vector<RegistryValue>> ParseRegistryValues(std::string_view text);
bool SameValueName(std::string_view a, std::string_view b);

}  // namespace fnk::service
