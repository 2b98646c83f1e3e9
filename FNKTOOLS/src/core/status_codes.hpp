/*
 * Status codes that go first in a result text. They are char arrays, so callers append them to
 * strings directly, and OutputFileFailedText adds "-<errno>" to kNoOutputFile.
 */
#pragma once
// The status codes of the result texts.
namespace fnk::tools::status {

// GetDomainsList reports this when its walk yields rows.
inline constexpr const char kSuccess[] = "0";
inline constexpr const char kNoRootObject[] = "11";
inline constexpr const char kNoSearchObject[] = "12";
inline constexpr const char kNoOutputFile[] = "13";
inline constexpr const char kNoDomainName[] = "15";
inline constexpr const char kNoUserLine[] = "17";
inline constexpr const char kFieldCountWrong[] = "21";
inline constexpr const char kFieldListUnreadable[] = "22";
inline constexpr const char kFieldSetUnusable[] = "23";
inline constexpr const char kOverrideInvalid[] = "24";
inline constexpr const char kNotInDomain[] = "25";
inline constexpr const char kOverrideRefused[] = "26";

}  // namespace fnk::tools::status
