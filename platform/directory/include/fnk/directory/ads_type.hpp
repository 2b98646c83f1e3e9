#pragma once
// The type of a search column, as the schema's attribute syntax gives it.
#include <string_view>

namespace fnk::directory {

enum class AdsType {
  Invalid,
  DnString,
  CaseExactString,
  CaseIgnoreString,
  PrintableString,
  NumericString,
  Boolean,
  Integer,
  OctetString,
  UtcTime,
  LargeInteger,
  Other
};

// attributeSyntax (2.5.5.x) and oMSyntax of an attributeSchema object.
AdsType AdsTypeFromSyntax(std::string_view attribute_syntax, int om_syntax);

}  // namespace fnk::directory
