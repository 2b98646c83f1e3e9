#pragma once
// The status codes of the result texts.
namespace fnk::tools::status {

inline constexpr const char kSuccess[] = "0";
inline constexpr const char kNoRootObject[] = "11";
inline constexpr const char kNoSearchObject[] = "12";
inline constexpr const char kNoOutputFile[] = "13";
inline constexpr const char kNoDomainName[] = "15";

}  // namespace fnk::tools::status
