/*
 * Maps an attribute syntax identifier, as a schema's attributeSchema object gives it, to the
 * column type its values carry. Only the listed syntaxes are known; any other gives Other.
 */
#include "fnk/directory/ads_type.hpp"

namespace fnk::directory {

// Exact string comparison, first match wins. Several syntaxes share one type (three give
// CaseIgnoreString, two OctetString). The second argument never changes the answer.
AdsType AdsTypeFromSyntax(std::string_view syntax, int om_syntax) {
  if (syntax == "2.5.5.1") return AdsType::DnString;
  if (syntax == "2.5.5.2") return AdsType::CaseIgnoreString;
  if (syntax == "2.5.5.3") return AdsType::CaseExactString;
  if (syntax == "2.5.5.4") return AdsType::CaseIgnoreString;
  if (syntax == "2.5.5.5") return AdsType::PrintableString;
  if (syntax == "2.5.5.6") return AdsType::NumericString;
  if (syntax == "2.5.5.8") return AdsType::Boolean;
  if (syntax == "2.5.5.9") return AdsType::Integer;
  if (syntax == "2.5.5.10") return AdsType::OctetString;
  if (syntax == "2.5.5.11") return AdsType::UtcTime;
  if (syntax == "2.5.5.12") return AdsType::CaseIgnoreString;
  if (syntax == "2.5.5.16") return AdsType::LargeInteger;
  if (syntax == "2.5.5.17") return AdsType::OctetString;
  (void)om_syntax;  // the syntaxes above do not depend on it
  return AdsType::Other;
}

}  // namespace fnk::directory
