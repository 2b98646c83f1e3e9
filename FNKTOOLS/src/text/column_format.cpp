/*
 * Turns a directory search column into record text. FormatColumn picks a formatter by the column's
 * ADs type and its upper-cased attribute name. Each formatter either maps the values through Join
 * or keeps the last value. Numeric values are parsed as signed 64-bit numbers, and an unparsable
 * value contributes an empty text.
 */
#include "text/column_format.hpp"

#include "fnk/platform/ascii.hpp"

#include <functional>

#include "text/value_text.hpp"
#include "text/clean_rule.hpp"
#include "fnk/platform/number_format.hpp"
#include "text/guid_text.hpp"
#include "text/sid_text.hpp"
#include "text/time_text.hpp"

namespace fnk::tools {
namespace {

using directory::AdsType;

// Joins the texts of the first or of every value.
std::string Join(const Column& column, bool all, const std::function<std::string(const std::string&)>& text) {
  std::string out;
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    if (i > 0 && !all) break;
    // A separator goes in only when text already exists, so leading empty texts vanish. Texts "",
    // "7" give "7", but texts "5", "", "6" give "5;;6".
    if (!out.empty()) out += ';';
    out += text(column.values[i]);
  }
  return out;
}

bool Signed(const std::string& value, std::int64_t& out) {
  return platform::ParseSigned(value, INT64_MIN, INT64_MAX, out);
}

}  // namespace

std::string FormatStringColumn(const Column& column, bool all, platform::CodePage page) {
  return Join(column, all, [&](const std::string& v) { return ValueText(v, page); });
}

std::string FormatBooleanColumn(const Column& column, bool all) {
  // Any value other than exactly "TRUE" is written as FALSE.
  return Join(column, all, [](const std::string& v) { return std::string(v == "TRUE" ? "TRUE" : "FALSE"); });
}

std::string FormatIntegerColumn(const Column& column, bool all) {
  return Join(column, all, [](const std::string& v) {
    std::int64_t n = 0;
    if (!Signed(v, n)) return std::string();
    // The 64-bit value is cut to its low 32 bits and printed unsigned, so -1 prints as 4294967295.
    return platform::FormatUnsigned(static_cast<std::uint32_t>(n));
  });
}

std::string FormatLargeIntegerColumn(const Column& column, bool all) {
  return Join(column, all, [](const std::string& v) {
    std::int64_t n = 0;
    return Signed(v, n) ? platform::FormatSigned(n) : std::string();
  });
}

std::string FormatGuidColumn(const Column& column, bool all) {
  return Join(column, all, [](const std::string& v) { return GuidToText(v); });
}

std::string FormatFileTimeColumn(const Column& column, bool all) {
  return Join(column, all, [](const std::string& v) {
    std::int64_t n = 0;
    return Signed(v, n) ? FileTimeText(n) : std::string();
  });
}

std::string FormatUtcTimeColumn(const Column& column) {
  std::string out;
  for (const std::string& v : column.values) out = UtcTimeText(v);
  return out;
}

std::string FormatSidColumn(const Column& column) {
  std::string out;
  for (const std::string& v : column.values) out = SidToText(v);
  return out;
}

std::uint32_t GetIntegerColumnValue(const Column& column) {
  std::int64_t n = 0;
  // A missing first value and an unparsable one both give 0; otherwise the result is the low 32
  // bits.
  if (column.values.empty() || !Signed(column.values[0], n)) return 0;
  return static_cast<std::uint32_t>(n);
}

std::string FormatColumn(const Column& column, platform::CodePage page) {
  const bool all = column.values.size() > 1;
  // Attribute names are compared upper-case, so "userPrincipalName" matches "USERPRINCIPALNAME".
  const std::string name = platform::AsciiUpper(column.name);
  switch (column.type) {
    case AdsType::DnString: {
      std::string text = FormatStringColumn(column, all, page);
      // Among DN strings, only distinguishedName gets the clean rule.
      if (name == "DISTINGUISHEDNAME") CleanValue(text);
      return text;
    }
    case AdsType::CaseExactString:
    case AdsType::PrintableString:
    case AdsType::NumericString:
      return FormatStringColumn(column, all, page);
    case AdsType::CaseIgnoreString: {
      std::string text = FormatStringColumn(column, all, page);
      // Keeps the text before the first "@", so "abc@d" gives "abc". Without an "@", find returns
      // npos and substr keeps the whole text.
      if (name == "USERPRINCIPALNAME") text = text.substr(0, text.find('@'));
      return text;
    }
    case AdsType::Boolean:
      return FormatBooleanColumn(column, all);
    case AdsType::Integer:
      return FormatIntegerColumn(column, all);
    case AdsType::OctetString:
      // objectSID ignores "all" and yields the last value's SID. Octet strings not named here give
      // empty text.
      if (name == "OBJECTSID") return FormatSidColumn(column);
      if (name == "OBJECTGUID" || name == "PARENTGUID") return FormatGuidColumn(column, all);
      return {};
    case AdsType::UtcTime:
      return FormatUtcTimeColumn(column);
    case AdsType::LargeInteger:
      // These six attributes are formatted as file times in local time; other large integers print
      // as signed numbers.
      if (name == "LASTLOGON" || name == "ACCOUNTEXPIRES" || name == "BADPASSWORDTIME" || name == "LASTLOGOFF" ||
          name == "LOCKOUTTIME" || name == "PWDLASTSET") {
        return FormatFileTimeColumn(column, all);
      }
      return FormatLargeIntegerColumn(column, all);
    default:
      return {};
  }
}

}  // namespace fnk::tools
